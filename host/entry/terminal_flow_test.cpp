/*
 * Runs terminalFlow against an emulated device and checks which port it opens, what it prints and
 * which errors it returns. flowRun supplies the deviceLink: its candidates callback returns a list
 * the test sets, and its open callback records the path before it puts a board around the shared
 * emulator. A test fills in options, calls run() and then reads the result, the recorded paths or
 * the captured output.
 */
#include "host/entry/terminal_flow.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dev/emulator/in_process_board.h"

namespace quorvex::entry {
namespace {

// A terminal flow over an in-process emulated device found at the given paths.
struct flowRun {
  emulator::tolva device{{.bound = true}};
  std::vector<std::string> found = {"/dev/ttyACM0"};
  // Paths in the order the flow opened them; an empty list shows that it ended before reaching a
  // device.
  std::vector<std::string> opened;
  std::istringstream in;
  std::ostringstream out, err;
  terminal term{in, out, err};

  result<> run(const options& o) {
    deviceLink link{
        .candidates = [this]() -> result<std::vector<std::string>> { return found; },
        .open = [this](const std::string& path) -> result<std::unique_ptr<device::runtimeBoard>> {
          opened.push_back(path);
          return std::make_unique<emulator::inProcessBoard>(device);
        },
    };
    return terminalFlow(o, term, link);
  }
};

TEST(TerminalFlow, ChoosesThePort) {
  struct portCase {
    const char* name;
    std::vector<std::string> found;
    std::string given;
    std::string wantOpened;  // empty: nothing opened
    std::string wantError;
  };
  const portCase cases[] = {
      {"single candidate", {"/dev/ttyACM0"}, "", "/dev/ttyACM0", ""},
      {"given port wins", {"/dev/ttyACM0", "/dev/ttyACM1"}, "/dev/x", "/dev/x", ""},
      {"none",
       {},
       "",
       "",
       "No QUORVEX found. Connect USB normally. Linux may require serial permissions."},
      {"several",
       {"/dev/ttyACM0", "/dev/ttyACM1"},
       "",
       "",
       "Multiple devices found. Select one with --port."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flowRun f;
    f.found = c.found;
    options o;
    // With status set the flow ends after the device's first reply, so the outcome depends on the
    // port choice alone.
    o.status = true;
    o.port = c.given;
    auto r = f.run(o);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(f.opened, std::vector<std::string>{c.wantOpened});
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.wantError);
      EXPECT_TRUE(f.opened.empty());
    }
  }
}

TEST(TerminalFlow, ListPrintsCandidatesWithoutOpening) {
  flowRun f;
  f.found = {"/dev/ttyACM0", "/dev/ttyUSB3"};
  options o;
  o.list = true;
  // The flow returns from its list branch before it looks at the profile, so this file need not
  // exist.
  o.profile = "ignored.json";
  ASSERT_TRUE(f.run(o).has_value());
  EXPECT_EQ(f.out.str(), "/dev/ttyACM0\n/dev/ttyUSB3\n");
  EXPECT_TRUE(f.opened.empty());
}

TEST(TerminalFlow, CandidateFailureEndsEvenWithAProfile) {
  flowRun f;
  options o;
  o.profile = "p.json";
  // open stays empty because the flow must return at the failed search; calling an empty
  // std::function would throw.
  deviceLink link{.candidates = []() -> result<std::vector<std::string>> {
                    return fail("ioreg exited with status 1");
                  },
                  .open = nullptr};
  auto r = terminalFlow(o, f.term, link);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "ioreg exited with status 1");
}

TEST(TerminalFlow, DeviceErrorsReachTheUserUnchanged) {
  flowRun f;
  options o;
  o.switchTo = "no-such-profile";
  auto r = f.run(o);
  ASSERT_FALSE(r.has_value());
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.error().text().rfind("device: ", 0), 0u) << r.error().text();
}

}  // namespace
}  // namespace quorvex::entry
