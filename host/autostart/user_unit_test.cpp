/*
 * Drives installation, activation and removal of the user unit through the fixture's manager, and
 * compares the recorded systemctl calls, the error text and the unit file left on disk. Tests set
 * exit statuses in manager.standing or manager.queued before the call and read manager.verbs() or
 * manager.calls after it. Installation and removal get their system from systemd(); the failure
 * cases call activateUserUnit() directly, so that is-active and the private executable stay out of
 * them. Each loop resets the unit file and the manager, since its cases share one home.
 */
#include "host/autostart/user_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "host/autostart/autostart_test_fixtures.h"
#include "host/autostart/private_executable.h"

namespace quorvex::autostart::systemd {
namespace {

namespace fs = std::filesystem;
using files::testing::readText;
using files::testing::writeText;
using testing::args;

// The status systemctl is-active gives for a unit that is not running; loaded() takes it as false,
// not as an error.
constexpr int inactive = 3;

class UserUnit : public testing::automaticTest {
 protected:
  automaticSystem systemd() { return system(job(), "systemctl --user"); }
  std::string unit() const { return unitPath(home.path()); }
  std::string newUnit() const {
    return automaticStartupUnit(home.path(), privateExecutablePath(home.path())).value();
  }
  // The previous text is also put on disk, as activation would find it. Passing "new" as previous
  // makes it equal to the bytes to write, so changed() is false and no stop is expected.
  activation change(std::optional<std::string> previous, bool loaded) {
    if (previous) writeText(unit(), *previous);
    return {.path = unit(), .bytes = "new", .previous = previous, .loaded = loaded};
  }
};

// daemon-reload and enable run in every state, even for an unchanged unit; only a running unit
// whose text differs is stopped first. The page opens just when the unit was running unchanged.
TEST_F(UserUnit, InstallFollowsTheUnitsState) {
  struct {
    const char* name;
    std::optional<std::string> previous;  // "current" stands for this build's unit
    bool active;
    std::vector<std::string> verbs;
    bool pageOpened;
  } cases[] = {
      {"nothing installed",
       std::nullopt,
       false,
       {"is-active", "daemon-reload", "enable", "start"},
       false},
      {"running and unchanged",
       "current",
       true,
       {"is-active", "daemon-reload", "enable", "start"},
       true},
      {"running and changed",
       "older",
       true,
       {"is-active", "daemon-reload", "enable", "stop", "start"},
       false},
      {"present but not running",
       "current",
       false,
       {"is-active", "daemon-reload", "enable", "start"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(unit());
    if (c.previous) writeText(unit(), *c.previous == "current" ? newUnit() : *c.previous);
    manager = {};
    // Without this, the page opened by the second case would still be listed in the third, which
    // expects none.
    opened.clear();
    if (!c.active) manager.standing["is-active"] = inactive;

    ASSERT_TRUE(installAutomaticStartup(home.path(), out, systemd()));
    EXPECT_EQ(manager.verbs(), c.verbs);
    EXPECT_EQ(manager.calls.front(), (args{"is-active", "--quiet", unitName}));
    EXPECT_EQ(manager.calls[2], (args{"enable", unitName}));
    EXPECT_EQ(manager.calls.back(), (args{"start", unitName}));
    EXPECT_EQ(readText(unit()), newUnit());
    // atomicWrite() sets this mode on its temporary file before the rename.
    EXPECT_EQ(files::testing::modeOf(unit()), 0600u);
    EXPECT_EQ(opened, c.pageOpened ? std::vector<std::string>{"http://127.0.0.1:8791/"}
                                   : std::vector<std::string>{});
  }
}

TEST_F(UserUnit, AMissingUserManagerIsToldBeforeAnythingIsWritten) {
  // Status 1 is neither 3 nor 4, so loaded() reports that the manager could not be asked instead
  // of answering false.
  manager.queued["is-active"] = {1};
  auto r = installAutomaticStartup(home.path(), out, systemd());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Automatic startup needs the systemd user manager, which did not answer: "
            "systemctl --user is-active exited with status 1");
  EXPECT_EQ(manager.verbs(), std::vector<std::string>{"is-active"});
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(out.str(), "");
}

TEST_F(UserUnit, FailedStepsRollTheUnitBack) {
  struct {
    const char* name;
    std::optional<std::string> previous;
    bool loaded;
    // Exit statuses for a verb's successive calls: {1, 2} for start fails the new unit with 1 and
    // the restored one with 2, while {1} lets the second start succeed.
    std::map<std::string, std::vector<int>> queued;
    std::vector<std::string> verbs;
    std::string text;
    std::optional<std::string> left;
  } cases[] = {
      {"daemon-reload",
       "old",
       false,
       {{"daemon-reload", {1}}},
       {"daemon-reload", "daemon-reload"},
       "systemctl daemon-reload exited with status 1",
       "old"},
      {"enable, first installation",
       std::nullopt,
       false,
       {{"enable", {1}}},
       {"daemon-reload", "enable", "daemon-reload"},
       "systemctl enable exited with status 1",
       std::nullopt},
      {"stop",
       "old",
       true,
       {{"stop", {1}}},
       {"daemon-reload", "enable", "stop", "daemon-reload"},
       "could not stop the previous background program: systemctl stop exited with status 1",
       "old"},
      {"start of a first installation",
       std::nullopt,
       false,
       {{"start", {1}}},
       {"daemon-reload", "enable", "start", "daemon-reload"},
       "systemctl start exited with status 1",
       std::nullopt},
      {"start, the previous one restored",
       "old",
       true,
       {{"start", {1}}},
       {"daemon-reload", "enable", "stop", "start", "daemon-reload", "start"},
       "systemctl start exited with status 1",
       "old"},
      {"start, the previous one not restored",
       "old",
       false,
       {{"start", {1, 2}}},
       {"daemon-reload", "enable", "start", "daemon-reload", "start"},
       "new startup failed: systemctl start exited with status 1; previous startup could not be "
       "restored: systemctl start exited with status 2",
       "old"},
      {"start of an unchanged unit",
       "new",
       true,
       {{"start", {1}}},
       {"daemon-reload", "enable", "start"},
       "systemctl start exited with status 1",
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves "old" behind, and the next is a first installation that must begin
    // with no file.
    fs::remove(unit());
    manager = {};
    manager.queued = c.queued;
    auto r = activateUserUnit(change(c.previous, c.loaded), manager.runner("systemctl"));
    // Even a successful restore is a failure to the caller: the previous unit is started again,
    // but startOrRestore() returns the first error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(manager.verbs(), c.verbs);
    if (c.left) {
      EXPECT_EQ(readText(unit()), *c.left);
    } else {
      EXPECT_FALSE(fs::exists(unit()));
    }
  }
}

TEST_F(UserUnit, RemovalDisablesAnInstalledUnitThenDeletesIt) {
  struct {
    const char* name;
    bool installed;
    // Exit status of disable; when it is not 0, remove() returns before unlink, so the unit file
    // stays and removal can be tried again.
    int disable;
    bool ok;
    std::vector<args> calls;
    bool left;
  } cases[] = {
      {"installed", true, 0, true, {{"disable", unitName}}, false},
      // systemctl refuses to disable a unit it has no file for.
      {"never installed", false, 0, true, {}, false},
      {"disable refused", true, 1, false, {{"disable", unitName}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(unit());
    if (c.installed) writeText(unit(), newUnit());
    manager = {};
    manager.standing["disable"] = c.disable;
    EXPECT_EQ(removeAutomaticStartup(home.path(), systemd()).has_value(), c.ok);
    EXPECT_EQ(manager.calls, c.calls);
    EXPECT_EQ(fs::exists(unit()), c.left);
    EXPECT_EQ(automaticStartupInstalled(home.path(), job()), c.left);
  }
}

TEST_F(UserUnit, AUnitFolderBehindALinkCountsForNothing) {
  std::string elsewhere = at("elsewhere");
  writeText(elsewhere + "/" + unitName, "x");
  fs::create_directories(at(".config/systemd"));
  fs::create_directory_symlink(elsewhere, at(".config/systemd/user"));

  // The unit is there when the link is followed, so false can come only from refusing the link.
  EXPECT_FALSE(automaticStartupInstalled(home.path(), job()));
  auto removed = removeAutomaticStartup(home.path(), systemd());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "refusing symlink: " + at(".config/systemd/user"));
  // safePath() runs before disable, so a refused path leaves the manager untouched.
  EXPECT_TRUE(manager.calls.empty());
}

}  // namespace
}  // namespace quorvex::autostart::systemd
