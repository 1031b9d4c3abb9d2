// The steps of installation that come before the job manager: the home check and the private
// copy, and the symbolic-link refusal on every path they write.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/autostart/autostart_test_fixtures.h"
#include "host/autostart/launch_agent.h"
#include "host/autostart/private_executable.h"
#include "host/common/build_settings.h"

namespace quorvex::autostart {
namespace {

namespace fs = std::filesystem;
using files::testing::modeOf;
using files::testing::readText;
using files::testing::writeText;

// Runs the whole installation with the launchd job over the fixture's fakes: the files are real,
// the launchctl answers are scripted.
class Install : public testing::automaticTest {
 protected:
  result<> install() {
    return installAutomaticStartup(home.path(), out, system(launchd::job(), "launchctl"));
  }
  std::string copy() const { return privateExecutablePath(home.path()); }
};

TEST_F(Install, OnlyTheUsersOwnHome) {
  struct {
    const char* name;
    std::string systemHome;
    bool ok;
  } cases[] = {
      {"the same", home.path(), true},
      {"the same through a link", home.at("link-to-home"), true},
      {"another", home.at("elsewhere"), false},
      {"none known", "", false},
  };
  // Both folders exist, so the refusal of "elsewhere" comes from its being a different folder and
  // not from its being missing.
  fs::create_directories(home.at("elsewhere"));
  fs::create_directory_symlink(home.path(), home.at("link-to-home"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The accepted cases leave files behind, which would break the checks that a refused home gets
    // none.
    fs::remove_all(home.at(".quorvex"));
    fs::remove_all(home.at("Library"));
    // The fake userHome reads this member when it is called, so the assignment decides what the
    // home check sees.
    ownHome = c.systemHome;
    manager = {};
    auto r = install();
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "Automatic startup requires this user's home directory.");
      EXPECT_FALSE(fs::exists(home.at(".quorvex")));
      EXPECT_FALSE(fs::exists(launchd::plistPath(home.path())));
      // The home check is the first step of prepare, so not even print has run.
      EXPECT_TRUE(manager.calls.empty());
    }
  }
}

TEST_F(Install, ThePrivateCopyIsNamedForThisBuildAndPrivate) {
  ASSERT_TRUE(install());
  EXPECT_EQ(copy(), home.at(std::string(".quorvex/tools/automatic-") + build::version + "-" +
                            build::architecture));
  EXPECT_EQ(readText(copy()), programBytes);
  // The source program has mode 0755, so this shows that the copy does not take over its
  // permissions.
  EXPECT_EQ(modeOf(copy()), 0700u);
  EXPECT_EQ(modeOf(home.at(".quorvex")), 0700u);
  EXPECT_EQ(modeOf(home.at(".quorvex/tools")), 0700u);

  // Another version's copy stays when this one is written again.
  writeText(home.at(".quorvex/tools/automatic-0.0.1-amd64"), "older");
  // The version is the same but the bytes differ, so the second installation has to replace the
  // copy under its existing name.
  writeText(executable, "#!/bin/sh\necho newer\n", 0755);
  ASSERT_TRUE(install());
  EXPECT_EQ(readText(copy()), "#!/bin/sh\necho newer\n");
  EXPECT_EQ(readText(home.at(".quorvex/tools/automatic-0.0.1-amd64")), "older");
  // The definition runs the copy, not the program that installed it.
  EXPECT_NE(readText(launchd::plistPath(home.path())).find("<string>" + copy() + "</string>"),
            std::string::npos);
}

// prepare writes the private copy before it checks the definition's path. Links in the first three
// cases therefore stop the copying itself, while the last two are met only once the copy is in
// place.
TEST_F(Install, ALinkOnAnyWrittenPathStopsIt) {
  struct {
    const char* name;
    std::string link;
    bool copied;  // whether the private copy came before the refusal
  } cases[] = {
      {"home data folder", ".quorvex", false},
      {"tools folder", ".quorvex/tools", false},
      {"the copy itself",
       ".quorvex/tools/automatic-" + std::string(build::version) + "-" + build::architecture,
       false},
      {"agents folder", "Library/LaunchAgents", true},
      {"property list", "Library/LaunchAgents/app.quorvex.console.plist", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.at(".quorvex"));
    fs::remove_all(home.at("Library"));
    fs::remove_all(home.at("target"));
    fs::create_directories(home.at("target"));
    // Only the parents are made, which leaves the last name free for the link.
    fs::create_directories(fs::path(home.at(c.link)).parent_path());
    fs::create_symlink(home.at("target"), home.at(c.link));
    manager = {};

    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "refusing symlink: " + home.at(c.link));
    EXPECT_TRUE(fs::is_empty(home.at("target")));
    EXPECT_TRUE(manager.calls.empty());
    // symlink_status does not follow a link at the end of the path. In the third case the name
    // exists but is the planted link, so it does not count as a copy.
    EXPECT_EQ(fs::exists(fs::symlink_status(copy())) && !fs::is_symlink(copy()), c.copied);
  }
}

TEST_F(Install, AProgramThatCannotBeFoundEndsIt) {
  automaticSystem sys = system(launchd::job(), "launchctl");
  // Replaced after system() has filled in the fakes, so this step alone fails. It comes before the
  // copying, hence no data folder.
  sys.executable = []() -> result<std::string> { return fail("find the running program"); };
  auto r = installAutomaticStartup(home.path(), out, sys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "find the running program");
  EXPECT_FALSE(fs::exists(home.at(".quorvex")));
}

}  // namespace
}  // namespace quorvex::autostart
