// The launcher's file checks and what its failures show: the symbolic-link refusal, the log's
// tail and the exit-status message of a program it ran.
#include "setup/setup_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/common/test_files.h"
#include "setup/program.h"
#include "setup/safe.h"

namespace quorvex::setup {
namespace {

namespace fs = std::filesystem;
using files::testing::tempHome;

// The refusal names the link nearest the end of the path, not the outermost one:
// "real/tools-link/x" is refused at tools-link although its target also runs through "linked".
// Parts that don't exist yet are accepted, and "." and ".." are resolved first, so
// "real/x/../../linked/tools" is judged as "linked/tools" even though "real/x" is missing.
TEST(Safe, RefusesTheFirstLinkGoingUpwards) {
  tempHome home;
  fs::create_directories(home.at("real/tools"));
  fs::create_directory_symlink(home.at("real"), home.at("linked"));
  fs::create_directory_symlink(home.at("linked/tools"), home.at("real/tools-link"));
  struct {
    std::string path;
    std::string refused;  // empty: accepted
  } cases[] = {
      {home.at("real/tools/setup.log"), ""},
      {home.at("missing/deeper/file"), ""},
      {home.at("real/./missing/../tools"), ""},
      {home.at("linked"), home.at("linked")},
      {home.at("linked/tools/setup.log"), home.at("linked")},
      {home.at("real/tools-link/x"), home.at("real/tools-link")},
      {home.at("real/x/../../linked/tools"), home.at("linked")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = safe(c.path);
    if (c.refused.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      // This has to stop the test, since the next line reads an error that an accepted path
      // doesn't have.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(),
                "Setup stopped because a destination folder is a symbolic link: " + c.refused);
    }
  }
}

TEST(SetupLog, KeepsTheLastCharactersWhole) {
  struct {
    std::string text;
    std::size_t n;
    std::string last;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "def"},
      {"", 3, ""},
      {"x\u00e9\u00e9", 2, "\u00e9\u00e9"},
      {"\u00e9abc", 4, "\u00e9abc"},
      {"a\U0001F600b", 2, "\U0001F600b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lastCharacters(c.text, c.n), c.last);
  }
}

// The file starts with text and mode 0644, so the checks after open can tell a real replacement
// from a file merely opened as it was.
TEST(SetupLog, IsEmptiedPrivateAndQuotedInFailures) {
  tempHome home;
  std::string path = home.at("tools/setup.log");
  files::testing::writeText(path, "from the run before\n", 0644);
  auto log = setupLog::open(path);
  ASSERT_TRUE(log) << log.error().text();
  EXPECT_EQ(files::testing::readText(path), "");
  EXPECT_EQ(files::testing::modeOf(path), 0600u);

  // 5000 - 1200 = 3800 is the index where the tail starts. With "A" there, a tail one character
  // short would lose it and one too long would show an "x" before it.
  std::string long_(5000, 'x');
  long_.replace(3800, 1, "A");  // the first character of the last 1200
  // Writes straight to the descriptor, as a started program does; failure must find this text
  // although it was written after open.
  ASSERT_EQ(::write(log->fd(), long_.data(), long_.size()), 5000);
  error shown = log->failure(error("Setup stopped (exit 2)."));
  EXPECT_EQ(shown.text(),
            "Setup stopped (exit 2).\n\nA" + std::string(1199, 'x') + "\nSetup log: " + path);
  ASSERT_NE(shown.payload<SetupFailure>(), nullptr);
  EXPECT_EQ(shown.payload<SetupFailure>()->message, shown.text());
}

// The link is the log file itself, not a folder above it. Reading the target afterwards shows that
// the refusal came before anything was emptied.
TEST(SetupLog, ALinkInItsPlaceIsRefused) {
  tempHome home;
  fs::create_directories(home.at("tools"));
  files::testing::writeText(home.at("elsewhere"), "kept");
  fs::create_symlink(home.at("elsewhere"), home.at("tools/setup.log"));
  auto log = setupLog::open(home.at("tools/setup.log"));
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().text(), "Setup stopped because a destination folder is a symbolic link: " +
                                    home.at("tools/setup.log"));
  EXPECT_EQ(files::testing::readText(home.at("elsewhere")), "kept");
}

TEST(Program, OnlyStatusZeroSucceeds) {
  struct {
    const char* script;
    std::string text;  // empty: success
  } cases[] = {
      {"exit 0", ""},
      {"exit 1", "Setup stopped (exit 1)."},
      {"exit 2", "Setup stopped (exit 2)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = runProgram("/bin/sh", {"-c", c.script}, -1, "/");
    // Success is mapped to the empty text, so one comparison covers both outcomes.
    EXPECT_EQ(r ? "" : r.error().text(), c.text);
  }
  // A program that can't be started fails with the system's reason, not with an exit status.
  auto missing = runProgram("/no/such/tool", {}, -1, "/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "start /no/such/tool: No such file or directory");
}

}  // namespace
}  // namespace quorvex::setup
