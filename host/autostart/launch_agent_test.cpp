/*
 * Checks launchd activation, bootstrap retries and removal against a scripted launchctl and real
 * files in a temporary home: the order of the verbs, the error texts and the definition file left
 * behind. Tests that go through installAutomaticStartup cover the whole path, beginning with
 * print. Those that call activateAutomaticJob directly hand it a finished activation, so their
 * verbs begin with enable. The scripted runner uses up the queued exit codes of a verb before its
 * standing one, and the tables reset it for each case.
 */
#include "host/autostart/launch_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "host/autostart/autostart_test_fixtures.h"
#include "host/autostart/private_executable.h"

namespace quorvex::autostart::launchd {
namespace {

namespace fs = std::filesystem;
using files::testing::readText;
using files::testing::writeText;
using testing::args;

// Spelled out here and not taken from serviceTarget, so that a change of the label or the domain
// makes the tests fail.
const std::string target = "gui/" + std::to_string(::getuid()) + "/app.quorvex.console";
const std::string domain = "gui/" + std::to_string(::getuid());

class LaunchAgent : public testing::automaticTest {
 protected:
  automaticSystem launchd() { return system(job(), "launchctl"); }
  std::string plist() const { return plistPath(home.path()); }
  // Uses the path of the private copy, as installation does; with any other executable the bytes
  // would differ and the job would count as changed.
  std::string newPlist() const {
    return automaticStartupPlist(home.path(), privateExecutablePath(home.path())).value();
  }
  // The new definition is the text "new", so a previous "new" makes changed() false, while another
  // text or none makes it true. The previous text is also put on disk, as activation expects to
  // find it.
  activation change(std::optional<std::string> previous, bool loaded) {
    if (previous) writeText(plist(), *previous);
    return {.path = plist(), .bytes = "new", .previous = previous, .loaded = loaded};
  }
};

// An unchanged loaded job is only kickstarted; a changed one is booted out before bootstrap. A
// loaded job without a file counts as changed, because there is nothing to compare with, and so
// takes the bootout path too.
TEST_F(LaunchAgent, InstallFollowsTheJobsState) {
  struct {
    const char* name;
    std::optional<std::string> previous;  // "current" stands for this build's definition
    bool loaded;
    std::vector<std::string> verbs;
    bool pageOpened;
  } cases[] = {
      {"nothing installed", std::nullopt, false, {"print", "enable", "bootstrap"}, false},
      {"loaded and unchanged", "current", true, {"print", "enable", "kickstart"}, true},
      {"loaded and changed", "older", true, {"print", "enable", "bootout", "bootstrap"}, false},
      {"loaded without a file here",
       std::nullopt,
       true,
       {"print", "enable", "bootout", "bootstrap"},
       false},
      {"present but not loaded", "current", false, {"print", "enable", "bootstrap"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(plist());
    if (c.previous) writeText(plist(), *c.previous == "current" ? newPlist() : *c.previous);
    // Clears the recorded calls and also the standing print code, which would otherwise make the
    // next job look unloaded.
    manager = {};
    opened.clear();
    out.str("");
    // loaded() looks only at whether print succeeded, so the particular non-zero code does not
    // matter.
    if (!c.loaded) manager.standing["print"] = 113;

    ASSERT_TRUE(installAutomaticStartup(home.path(), out, launchd()));
    EXPECT_EQ(manager.verbs(), c.verbs);
    EXPECT_EQ(manager.calls.front(), (args{"print", target}));
    if (manager.verbs().back() == "bootstrap") {
      EXPECT_EQ(manager.calls.back(), (args{"bootstrap", domain, plist()}));
    } else {
      EXPECT_EQ(manager.calls.back(), (args{"kickstart", target}));
    }
    EXPECT_EQ(manager.calls[1], (args{"enable", target}));
    EXPECT_EQ(readText(plist()), newPlist());
    EXPECT_EQ(files::testing::modeOf(plist()), 0600u);
    EXPECT_EQ(opened, c.pageOpened ? std::vector<std::string>{"http://127.0.0.1:8791/"}
                                   : std::vector<std::string>{});
    EXPECT_EQ(out.str(),
              "QUORVEX opens automatically when you connect. You can turn this off in Help.\n");
  }
}

// Every failure but the last restores the earlier state of the file. With a failed kickstart the
// old and new bytes are equal, so there is nothing to put back.
TEST_F(LaunchAgent, FailedStepsRollTheDefinitionBack) {
  struct {
    const char* name;
    std::optional<std::string> previous;
    bool loaded;
    // Codes are taken in order, then 0 follows: for bootstrap, {1} fails the new definition and
    // lets the restoring run pass, while {1, 2} fails both.
    std::map<std::string, std::vector<int>> queued;
    std::vector<std::string> verbs;
    std::string text;
    std::optional<std::string> left;  // the file afterwards; none: deleted
  } cases[] = {
      {"enable, first installation",
       std::nullopt,
       false,
       {{"enable", {1}}},
       {"enable"},
       "launchctl enable exited with status 1",
       std::nullopt},
      {"enable, update",
       "old",
       true,
       {{"enable", {1}}},
       {"enable"},
       "launchctl enable exited with status 1",
       "old"},
      {"bootout",
       "old",
       true,
       {{"bootout", {3}}},
       {"enable", "bootout"},
       "could not stop the previous background program: launchctl bootout exited with status 3",
       "old"},
      {"bootstrap of a first installation",
       std::nullopt,
       false,
       {{"bootstrap", {1}}},
       {"enable", "bootstrap"},
       "launchctl bootstrap exited with status 1",
       std::nullopt},
      {"bootstrap, the previous one restored",
       "old",
       true,
       {{"bootstrap", {1}}},
       {"enable", "bootout", "bootstrap", "bootstrap"},
       "launchctl bootstrap exited with status 1",
       "old"},
      {"bootstrap, the previous one not restored",
       "old",
       false,
       {{"bootstrap", {1, 2}}},
       {"enable", "bootstrap", "bootstrap"},
       "new startup failed: launchctl bootstrap exited with status 1; previous startup could not "
       "be restored: launchctl bootstrap exited with status 2",
       "old"},
      {"kickstart of an unchanged job",
       "new",
       true,
       {{"kickstart", {1}}},
       {"enable", "kickstart"},
       "launchctl kickstart exited with status 1",
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // change() writes a file only when there is a previous definition, so one left by the last
    // case has to go first.
    fs::remove(plist());
    manager = {};
    manager.queued = c.queued;
    // The queued bootstrap codes are 1 and 2, not the busy code 5, so no retry happens and the
    // empty sleeper is enough.
    auto r = activateAutomaticJob(change(c.previous, c.loaded), manager.runner("launchctl"),
                                  [](clock::duration) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(manager.verbs(), c.verbs);
    if (c.left) {
      EXPECT_EQ(readText(plist()), *c.left);
    } else {
      EXPECT_FALSE(fs::exists(plist()));
    }
  }
}

TEST_F(LaunchAgent, TheComposedFailureKeepsTheRestoreFailureAsItsCause) {
  manager.queued["bootstrap"] = {1, 2};
  auto r = activateAutomaticJob(change("old", false), manager.runner("launchctl"),
                                [](clock::duration) {});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  // The restoring run's code 2 is the one on the cause. The first failure, code 1, survives only
  // as words in the message.
  EXPECT_EQ(exitCodeOf(*r.error().cause()), 2);
}

// Only code 5 leads to another run. Any other failure ends the loop at once, even after busy
// answers: {5, 7} stops at the second run.
TEST_F(LaunchAgent, BootstrapTriesAgainOnlyWhileLaunchdIsBusy) {
  struct {
    const char* name;
    std::vector<int> queued;
    int standing;
    int runs;
    bool ok;
  } cases[] = {
      {"at once", {}, 0, 1, true},
      {"busy twice", {5, 5}, 0, 3, true},
      {"busy for ever", {}, 5, 31, false},
      {"another failure", {1}, 0, 1, false},
      {"busy, then another failure", {5, 7}, 0, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager = {};
    manager.queued["bootstrap"] = c.queued;
    manager.standing["bootstrap"] = c.standing;
    std::vector<clock::duration> waits;
    auto r = bootstrapAutomaticJob(plist(), manager.runner("launchctl"),
                                   [&](clock::duration d) { waits.push_back(d); });
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(manager.count("bootstrap"), c.runs);
    // There is a wait between two runs but none after the last: 3 runs give 2 waits, and 31 runs
    // give 30.
    EXPECT_EQ(waits, std::vector<clock::duration>(c.runs - 1, std::chrono::milliseconds(500)));
  }
}

TEST_F(LaunchAgent, AnUpdateThatKeepsLaunchdBusyIsTriedAgainThenRestored) {
  // A standing code never runs out, so both the new definition and the restored one meet a busy
  // launchd on every run.
  manager.standing["bootstrap"] = 5;
  auto r = activateAutomaticJob(change("old", true), manager.runner("launchctl"),
                                [this](clock::duration d) { sleeps.push_back(d); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "new startup failed: launchctl bootstrap exited with status 5; previous startup could "
            "not be restored: launchctl bootstrap exited with status 5");
  // Two full rounds of 31 runs, one for the new definition and one for the old, with 30 waits in
  // each.
  EXPECT_EQ(manager.count("bootstrap"), 62);
  EXPECT_EQ(sleeps.size(), 60u);
  // The file is put back before the second round starts, so it holds the old text even though
  // launchd never took it.
  EXPECT_EQ(readText(plist()), "old");
}

// A missing file is no failure, since removal accepts ENOENT. When disable fails, removal returns
// before the deletion and the definition stays.
TEST_F(LaunchAgent, RemovalDisablesThenDeletes) {
  struct {
    const char* name;
    bool installed;
    int disable;
    bool ok;
    bool left;
  } cases[] = {
      {"installed", true, 0, true, false},
      {"never installed", false, 0, true, false},
      {"disable refused", true, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(plist());
    if (c.installed) writeText(plist(), newPlist());
    manager = {};
    manager.standing["disable"] = c.disable;
    EXPECT_EQ(removeAutomaticStartup(home.path(), launchd()).has_value(), c.ok);
    // Disable is the only call: without a bootout, a console that is running goes on running.
    EXPECT_EQ(manager.calls, (std::vector<args>{{"disable", target}}));
    EXPECT_EQ(fs::exists(plist()), c.left);
    EXPECT_EQ(automaticStartupInstalled(home.path(), job()), c.left);
  }
}

TEST_F(LaunchAgent, AnAgentsFolderBehindALinkCountsForNothing) {
  std::string elsewhere = at("elsewhere");
  writeText(elsewhere + "/app.quorvex.console.plist", "x");
  fs::create_directories(at("Library"));
  fs::create_directory_symlink(elsewhere, at("Library/LaunchAgents"));

  // The property list can be reached through the linked folder, and lstat follows links in parent
  // folders, so the false comes from the safePath check before it.
  EXPECT_FALSE(automaticStartupInstalled(home.path(), job()));
  auto removed = removeAutomaticStartup(home.path(), launchd());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "refusing symlink: " + at("Library/LaunchAgents"));
  // The path is checked before disable runs, so a refused removal leaves the job's state in
  // launchd as it was.
  EXPECT_TRUE(manager.calls.empty());
  // An unlink through the linked folder would have deleted this file.
  EXPECT_TRUE(fs::exists(elsewhere + "/app.quorvex.console.plist"));
}

}  // namespace
}  // namespace quorvex::autostart::launchd
