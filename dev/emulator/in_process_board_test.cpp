/*
 * Checks that inProcessBoard and the real Board report the same outcomes under injected device
 * faults. Each row of the table runs twice with a new tolva, once in-process and once through a
 * scripted port under a manual clock. The later tests use the in-process board alone, for late
 * replies, the frame limit, line feeds and a vanished device.
 */
#include "dev/emulator/in_process_board.h"

#include <gtest/gtest.h>

#include <functional>

#include "dev/emulator/emulator_test_fixtures.h"
#include "host/common/test_clock.h"
#include "host/device/device_test_fixtures.h"

namespace quorvex::emulator {
namespace {

using namespace std::chrono_literals;

// "<type>" of a reply, or the error text: one comparable outcome of a command.
std::string outcome(const result<json::value>& reply) {
  return reply ? reply->text("type") : reply.error().text();
}

struct faultCase {
  std::string name;
  std::function<void(faults&)> inject;
  std::vector<std::pair<std::string, std::string>> steps;  // command, expected outcome
};

// The same faults through the in-process board and through the real Board reading the
// emulator's output from a scripted port: both must tell the same story.
class faultsOnBothBoards : public ::testing::TestWithParam<faultCase> {
 protected:
  // A silent device keeps the real Board waiting for its 5 s reply deadline: the manual clock
  // moves to it at once.
  clock::manualScope clk;

  std::vector<std::string> run(device::runtimeBoard& board, tolva& device) {
    // Faults are set once, before the first step, so later steps show whether a fault is used up:
    // silentOnce gives a timeout and then a status, silent gives two timeouts.
    device.changeFaults(GetParam().inject);
    std::vector<std::string> seen;
    for (const auto& [command, expected] : GetParam().steps) {
      clk.advanceWhileBlocked(
          [&] { seen.push_back(outcome(board.command(context::background(), command))); });
    }
    return seen;
  }
};

TEST_P(faultsOnBothBoards, GiveTheExpectedOutcomes) {
  std::vector<std::string> expected;
  for (const auto& step : GetParam().steps) expected.push_back(step.second);

  // Each board has its own tolva, because leftover faults from the first run would change the
  // second.
  tolva inProcess;
  inProcessBoard fast(inProcess);
  EXPECT_EQ(run(fast, inProcess), expected) << "in-process";

  tolva linked;
  auto script = std::make_shared<device::testing::portScript>();
  // Each write is taken as one whole command, and each output piece becomes a chunk for the real
  // Board to read. Delays and hangup are not passed on, so a row with late or disappear would not
  // behave the same on both sides.
  script->onWrite([&](device::testing::portScript& port, std::string_view bytes) {
    bytes.remove_suffix(1);  // the line feed
    for (auto& p : linked.handle(bytes).pieces) port.chunk(std::move(p.bytes));
  });
  device::Board real(script->port());
  EXPECT_EQ(run(real, linked), expected) << "real Board";
}

// In the stray pair row PROFILE_LIST takes the pair line, and STATUS then skips the leftover
// profile reply. In the oversize row the first STATUS overfills the buffer, the second adds its
// reply and is still over the limit, and the third finds that reply's line feed, drops the long
// line and reads its own status.
INSTANTIATE_TEST_SUITE_P(
    Faults, faultsOnBothBoards,
    ::testing::Values(
        faultCase{"LinesAheadArePassedOver",
                  [](faults& f) {
                    f.before = {"Tolva boot v0.6", R"({"type":"boot"})", R"({"type":"event"})",
                                R"({"type":"pair"})"};
                  },
                  {{"STATUS", "status"}}},
        faultCase{"AStrayPairLineAnswersProfileList",
                  [](faults& f) { f.before = {R"({"type":"pair","nonce":"n"})"}; },
                  {{"PROFILE_LIST", "pair"}, {"STATUS", "status"}}},
        faultCase{"SplitRepliesAreJoined", [](faults& f) { f.split = 5; }, {{"STATUS", "status"}}},
        faultCase{"SilenceTimesOutOnce",
                  [](faults& f) { f.silentOnce = true; },
                  {{"STATUS", "device response timeout"}, {"STATUS", "status"}}},
        faultCase{"StandingSilence",
                  [](faults& f) { f.silent = true; },
                  {{"HELLO", "device response timeout"}, {"HELLO", "device response timeout"}}},
        faultCase{"OversizeFailsUntilALineFeedArrives",
                  [](faults& f) { f.oversize = true; },
                  {{"STATUS", "invalid device response size"},
                   {"STATUS", "invalid device response size"},
                   {"STATUS", "status"}}},
        faultCase{"ErrorRepliesBecomeDeviceErrors",
                  [](faults&) {},
                  {{"PROFILE_SWITCH nobody", "device: unknown_profile"}}}),
    [](const auto& info) { return info.param.name; });

class inProcess : public testing::deviceTest {};

TEST_F(inProcess, ALateReplyAnswersTheNextCommandThatTakesIt) {
  device.changeFaults([](faults& f) { f.late = 6s; });
  EXPECT_EQ(failure("DEVICE_KEY"), "device response timeout");
  // The late DEVICE_KEY reply is taken by PACKAGE_LIST, which takes any type.
  EXPECT_EQ(ok("PACKAGE_LIST").text("type"), "device_key");
  // The first PACKAGE_LIST left its own reply unread behind the late one, so this call takes that
  // reply; answers now run one command behind.
  EXPECT_EQ(ok("PACKAGE_LIST").text("type"), "packages");
}

TEST_F(inProcess, AReplyWithinTheDeadlineIsOnTime) {
  // 4 s is under the 5 s deadline, so the pause is skipped and the reply counts as on time.
  device.changeFaults([](faults& f) { f.late = 4s; });
  EXPECT_EQ(ok("STATUS").text("type"), "status");
}

TEST_F(inProcess, CommandsBeyondTheFrameLimitNeverReachTheDevice) {
  // "CONFIG_GET " is 11 characters long, so the filler brings the command to exactly
  // largestCommand. The device's own error shows that it got through; one more character is
  // refused by the board.
  std::string longest = "CONFIG_GET " + std::string(device::largestCommand - 11, 'a');
  EXPECT_EQ(failure(longest), "device: invalid_nonce");
  EXPECT_EQ(failure(longest + "a"), "command exceeds device frame limit");
  EXPECT_EQ(device.received().size(), 1u);
}

TEST_F(inProcess, CommandsWithALineFeedNeverReachTheDevice) {
  EXPECT_EQ(failure("PROFILE_SWITCH demo-claude\nUNBIND"), "command contains a line feed");
  // The whole text is refused, so not even the part before the line feed is received.
  EXPECT_TRUE(device.received().empty());
}

TEST_F(inProcess, AVanishedDeviceStaysGone) {
  device.changeFaults([](faults& f) { f.disappear = true; });
  EXPECT_EQ(failure("STATUS"), "device disconnected");
  // The second failure comes from the board's gone flag, without asking the device again.
  EXPECT_EQ(failure("STATUS"), "device disconnected");
}

}  // namespace
}  // namespace quorvex::emulator
