// quorvex --install-auto and --remove-auto as a user runs them, with the home as HOME and the
// recording systemctl and xdg-open first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/common/build_settings.h"
#include "tests/e2e/fake_tools.h"
#include "tests/e2e/home_fixture.h"

namespace quorvex::e2e {
namespace {

namespace fs = std::filesystem;

const std::string unit = "app.quorvex.console.service";
// Must match the name the program gives its own copy, which contains the version and the
// architecture.
const std::string copyName = std::string("automatic-") + build::version + "-" + build::architecture;

// Each test has its own home, with the fake tools in "fakes" below it. They record the calls they
// receive, so a test can compare the exact commands and their order.
class AutomaticCli : public homeTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the tools are placed inside the home.
    homeTest::SetUp();
    tools = std::make_unique<fakeTools>(home / "fakes");
  }
  outcome run(const std::vector<std::string>& args) {
    return quorvex(args, "", {"HOME=" + home.string(), tools->pathEntry()});
  }
  fs::path unitFile() const { return home / ".config/systemd/user" / unit; }

  std::unique_ptr<fakeTools> tools;
};

// Both runs must succeed with the same output and leave the same unit file, so installing again is
// harmless to an existing installation. What differs is the last step, which shows in the recorded
// calls.
TEST_F(AutomaticCli, InstallsTheUserUnitThenOpensTheRunningConsoleOnTheSecondRun) {
  auto first = run({"--install-auto"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, banner + automaticNotice);
  fs::path copy = home / ".quorvex/tools" / copyName;
  // The installed copy is the program that was run, byte for byte, and only its owner may read,
  // write or execute it.
  EXPECT_EQ(readFile(copy), readFile(programPath("quorvex-test")));
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_all);
  std::string defined = readFile(unitFile());
  // Every argument is quoted separately in the unit. The port 8791 is the one in the address that
  // xdg-open receives below.
  EXPECT_NE(defined.find("ExecStart=\"" + copy.string() + "\" \"--background\" \"--home\" \"" +
                         home.string() + "\" \"--ui-port\" \"8791\"\n"),
            std::string::npos)
      << defined;

  auto second = run({"--install-auto"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, banner + automaticNotice);
  EXPECT_EQ(readFile(unitFile()), defined);
  // The list holds both runs: four systemctl calls from the first, the same four from the second,
  // then the browser. The first run opens nothing.
  EXPECT_EQ(tools->calls(), (std::vector<std::string>{
                                "systemctl --user is-active --quiet " + unit,
                                "systemctl --user daemon-reload",
                                "systemctl --user enable " + unit,
                                "systemctl --user start " + unit,
                                "systemctl --user is-active --quiet " + unit,
                                "systemctl --user daemon-reload",
                                "systemctl --user enable " + unit,
                                "systemctl --user start " + unit,
                                "xdg-open http://127.0.0.1:8791/",
                            }));
}

// Only the last call is compared, since the installation has already recorded its own.
TEST_F(AutomaticCli, RemovalDisablesAndDeletesTheUnitButKeepsTheCopy) {
  ASSERT_EQ(run({"--install-auto"}).status, 0);
  auto removed = run({"--remove-auto"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, banner);
  EXPECT_FALSE(fs::exists(unitFile()));
  EXPECT_TRUE(fs::exists(home / ".quorvex/tools" / copyName));
  EXPECT_EQ(tools->calls().back(), "systemctl --user disable " + unit);
}

// The systemctl cases fail at different depths: "is-active" is the first call of an installation,
// while "start" comes after the reload and the enabling. Neither may leave a unit file behind.
TEST_F(AutomaticCli, RefusalsReachTheErrorLine) {
  struct {
    const char* name;
    std::string home;  // HOME for the run
    std::string failingVerb, errorOutput;
    std::string err;
  } cases[] = {
      {"an isolated home", "/", "", "",
       "QUORVEX: Automatic startup requires this user's home directory.\n"},
      {"no user manager", "", "is-active", "Failed to connect to bus: No medium found",
       "QUORVEX: Automatic startup needs the systemd user manager, which did not answer: "
       "systemctl --user is-active exited with status 1: Failed to connect to bus: No medium "
       "found\n"},
      {"a unit that cannot start", "", "start", "Job for app.quorvex.console.service failed.",
       "QUORVEX: systemctl --user start exited with status 1: Job for "
       "app.quorvex.console.service failed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty verb leaves the fake tools as they are, for the case that is refused because of its
    // home.
    if (!c.failingVerb.empty()) tools->failSystemctl(c.failingVerb, c.errorOutput);
    // An empty home in the table stands for the test's own.
    auto r = quorvex({"--install-auto"}, "",
                     {"HOME=" + (c.home.empty() ? home.string() : c.home), tools->pathEntry()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(unitFile()));
    // Takes away the failure set for this case. If the one for "is-active" stayed, the next case
    // would stop there and never reach "start".
    fs::remove(home / "fakes" / ("fail-" + c.failingVerb));
  }
}

}  // namespace
}  // namespace quorvex::e2e
