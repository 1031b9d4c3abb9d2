// The built quorvex against the Tolva emulator on a pseudo-terminal, as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/common/json.h"
#include "tests/e2e/home_fixture.h"

namespace quorvex::e2e {
namespace {

namespace fs = std::filesystem;

// Keeps one emulator running for the whole test while the command line program is run against its
// port, once or several times. The device's state therefore carries over from one run to the next,
// and control can ask the emulator afterwards what it received.
class DeviceCli : public homeTest {
 protected:
  // Starts the emulator with its flags and returns the pseudo-terminal path it serves.
  std::string startEmulator(std::vector<std::string> flags = {}) {
    // The program's path goes in front of the flags, as argv[0].
    flags.insert(flags.begin(), programPath("tolva-emulator"));
    emulator = std::make_unique<child>(flags);
    auto path = emulator->readLine();
    // ADD_FAILURE rather than ASSERT, which can't be used in a function that returns a value. The
    // test goes on with an empty port.
    if (!path) ADD_FAILURE() << "emulator printed no path: " << emulator->err();
    port = path.value_or("");
    return port;
  }

  // One control line to the emulator and its answer.
  std::string control(const std::string& line) {
    emulator->write(line + "\n");
    // A time-out or an ended emulator gives a text that no test expects, so the comparison fails
    // with a readable message.
    return emulator->readLine().value_or("<no answer>");
  }

  std::unique_ptr<child> emulator;
  std::string port;
};

const std::string fastClock = "QUORVEX_TEST_TIME_SCALE=60";  // 30 s waits take half a second

// The banner is cut off first; what remains must be one line ending in a single line feed.
TEST_F(DeviceCli, StatusPrintsTheDeviceStatusAsOneCompactLine) {
  startEmulator({"--status", "bound", "--device-id", "tolva-e2e"});
  auto r = quorvex({"--status", "--port", port});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
  std::string line = r.out.substr(banner.size());
  // Must hold before back and pop_back, which need a non-empty string.
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  line.pop_back();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto status = json::parse(line);
  ASSERT_TRUE(status.has_value()) << line;
  EXPECT_EQ(status->value.text("product"), "QUORVEX");
  EXPECT_EQ(status->value.text("status"), "bound");
  EXPECT_EQ(status->value.text("device_id"), "tolva-e2e");
  // Writing the parsed value again must give the same text, which checks key order and spacing
  // without listing the fields.
  EXPECT_EQ(json::write(status->value), line) << "keys in byte order, no blanks";
  EXPECT_EQ(r.err, "");

  // The port was closed at exit: a second run opens it again.
  EXPECT_EQ(quorvex({"--status", "--port", port}).status, 0);
}

// The profile must exist on the device before the switch, and the automatic press stands in for
// the user's finger. Both are set over the control line here, while other tests give the press as
// a flag.
TEST_F(DeviceCli, SwitchWaitsForBoot) {
  startEmulator({"--status", "bound"});
  ASSERT_EQ(control(R"(profiles [{"id":"daily","name":"Daily","target_cli":"codex"},)"
                    R"({"id":"work","name":"Work","target_cli":"claude-code"}])"),
            "ok");
  ASSERT_EQ(control("auto-press 100"), "ok");
  auto r = quorvex({"--switch", "work", "--unbind", "--port", port});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, banner + "Check the route on your device, then press BOOT to switch.\n");
  std::string received = control("received");
  EXPECT_NE(received.find("PROFILE_SWITCH work"), std::string::npos) << received;
  EXPECT_EQ(received.find("UNBIND"), std::string::npos) << "--switch wins over --unbind";
}

// Sent as it stands, the id would put UNBIND on a line of its own, and the automatic press would
// confirm it. So the test looks for both commands in what the emulator received, then asks for the
// status to see that the device is still bound.
TEST_F(DeviceCli, SwitchIdWithALineFeedSendsNothing) {
  startEmulator({"--status", "bound", "--auto-press", "50"});
  auto r = quorvex({"--switch", "demo-claude\nUNBIND", "--port", port}, "", {fastClock});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "QUORVEX: command contains a line feed\n");
  std::string received = control("received");
  EXPECT_EQ(received.find("PROFILE_SWITCH"), std::string::npos) << received;
  EXPECT_EQ(received.find("UNBIND"), std::string::npos) << received;
  auto after = quorvex({"--status", "--port", port});
  EXPECT_NE(after.out.find(R"("status":"bound")"), std::string::npos) << after.out;
}

// No automatic press is set, so the confirmation never comes; the fast clock keeps the wait short.
TEST_F(DeviceCli, UnconfirmedSwitchTimesOut) {
  startEmulator({"--status", "bound"});
  auto r = quorvex({"--switch", "demo-claude", "--port", port}, "", {fastClock});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "QUORVEX: physical confirmation timed out\n");
}

// Success alone wouldn't show that the device was cleared, so a second run reads the status from
// the same emulator.
TEST_F(DeviceCli, UnbindClearsTheDeviceAfterBoot) {
  startEmulator({"--status", "bound", "--auto-press", "100"});
  auto r = quorvex({"--unbind", "--port", port});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, banner +
                       "Press BOOT to clear device profiles. Remove the cloud association "
                       "separately in your device list.\n");
  auto after = quorvex({"--status", "--port", port});
  EXPECT_NE(after.out.find(R"("status":"unbound")"), std::string::npos) << after.out;
}

// The banner is still printed, as it comes before the device is identified.
TEST_F(DeviceCli, RefusesADeviceThatIsNotATolva) {
  startEmulator({"--product", "OTHER"});
  auto r = quorvex({"--status", "--port", port});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "QUORVEX: port did not identify itself as QUORVEX; check USB and firmware\n");
}

// Reading the status works with locked storage, but each action must fail with the same message.
// The emulator's record then confirms that no UNBIND was sent.
TEST_F(DeviceCli, LockedStorageShowsStatusButRefusesActions) {
  startEmulator({"--status", "bound", "--locked"});
  auto status = quorvex({"--status", "--port", port});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(R"("storage_locked":true)"), std::string::npos) << status.out;
  // The first list names its type so that the element type of the bare ones can be deduced. Each
  // action is a copy because the port is appended to it.
  for (std::vector<std::string> action :
       {std::vector<std::string>{"--switch", "x"}, {"--unbind"}, {"--dry-run"}}) {
    action.insert(action.end(), {"--port", port});
    auto r = quorvex(action);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "QUORVEX: Storage locked. Check the TF card, then restart.\n");
  }
  EXPECT_EQ(control("received").find("UNBIND"), std::string::npos);
}

// The device is there but doesn't answer, which gives the same message as a device with another
// product name.
TEST_F(DeviceCli, SilentDeviceFailsIdentification) {
  startEmulator();
  ASSERT_EQ(control("silence on"), "ok");
  auto r = quorvex({"--status", "--port", port}, "", {"QUORVEX_TEST_TIME_SCALE=20"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "QUORVEX: port did not identify itself as QUORVEX; check USB and firmware\n");
}

// The program users run ignores the test time hook, however it is set; the test variant takes
// it, within its bound. A silent device shows the difference at once: scaled, identification
// fails within milliseconds; unscaled, it is still waiting.
TEST_F(DeviceCli, OnlyTheTestVariantFollowsTheTimeHook) {
  startEmulator();
  ASSERT_EQ(control("silence on"), "ok");
  child user({programPath("quorvex"), "--status", "--port", port, "--home", home.string()},
             {"QUORVEX_TEST_TIME_SCALE=1000"});
  // The text never comes, so this reads until the time-out or the end of output. If the program
  // has already given up, its message shows in the next check.
  EXPECT_FALSE(user.waitForOutput("never printed", 500ms));
  EXPECT_EQ(user.err(), "") << "the user's program gave up early";
  // The short time-out makes wait end the program. Had it failed by itself, the status would be 1,
  // as for the test variant below.
  EXPECT_GT(user.wait(1ms), 128) << "still waiting, so it had to be ended by a signal";
  child test({programPath("quorvex-test"), "--status", "--port", port, "--home", home.string()},
             {"QUORVEX_TEST_TIME_SCALE=1000"});
  EXPECT_EQ(test.wait(5s), 1);
  EXPECT_EQ(test.err(),
            "QUORVEX: port did not identify itself as QUORVEX; check USB and firmware\n");
}

// Flag errors end with status 2 before the banner is printed; later failures end with 1 after it.
TEST_F(DeviceCli, CommandLineRefusals) {
  struct refusal {
    std::vector<std::string> args;
    int status;
    std::string outPrefix;
    std::string errPrefix;
  };
  const refusal cases[] = {
      {{"--nope"}, 2, "", "flag provided but not defined: -nope\nUsage of quorvex:\n"},
      {{"--ui-port", "x"}, 2, "", "invalid value \"x\" for flag -ui-port"},
      {{"--ui", "--status"}, 1, banner, "QUORVEX: UI mode cannot be combined with CLI actions\n"},
      {{"--status", "--port", "/nonexistent/tty"}, 1, banner, "QUORVEX: open /nonexistent/tty: "},
      // No Tolva is attached to the machines that run these tests.
      {{"--status"},
       1,
       banner,
       "QUORVEX: No QUORVEX found. Connect USB normally. Linux may require serial permissions.\n"},
      {{"--list"}, 0, banner, ""},
  };
  for (const auto& c : cases) {
    auto r = quorvex(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The whole output is compared here, so nothing may follow the banner; the error text need
    // only start as given.
    EXPECT_EQ(r.out, c.outPrefix);
    // Searching backwards from position 0 can match only at the start. An empty prefix matches
    // whatever was written, so the "--list" case doesn't check its error text.
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
  }
  // Asking for help is no error: the usage goes to standard output with status 0, while an unknown
  // flag puts it on standard error.
  auto help = quorvex({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage of quorvex:\n", 0), 0u);
}

// "--list" succeeds with a valid home, as the table above shows, so the failure here comes from
// the missing directory. The banner is printed all the same.
TEST_F(DeviceCli, MissingHomeFailsBeforeAnyMode) {
  child q({programPath("quorvex-test"), "--list", "--home", (home / "missing").string()});
  EXPECT_EQ(q.wait(), 1);
  EXPECT_EQ(q.out(), banner);
  EXPECT_EQ(q.err().rfind("QUORVEX: " + (home / "missing").string() + ": ", 0), 0u) << q.err();
}

}  // namespace
}  // namespace quorvex::e2e
