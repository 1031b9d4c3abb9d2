// The definitions' bytes: what launchd and systemd read, compared with fixtures written by hand.
#include <gtest/gtest.h>

#include <string>

#include "host/autostart/launch_agent.h"
#include "host/autostart/user_unit.h"
#include "host/common/test_files.h"

namespace quorvex::autostart {
namespace {

std::string fixture(const std::string& name) {
  return files::testing::readText(std::string(QUORVEX_TESTDATA_DIR) + "/" + name);
}

// Equality over the whole text also pins what a search would miss: the key order, the doctype and
// the absence of indentation.
TEST(Definitions, ThePropertyListHasExactlyTheTablesKeysInOrder) {
  // Both paths are literals rather than taken from privateExecutablePath(), so the fixture stays
  // valid when the build's version or architecture changes.
  auto bytes = launchd::automaticStartupPlist(
      "/Users/ada", "/Users/ada/.quorvex/tools/automatic-0.8.6-runtime.2-arm64");
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, fixture("app.quorvex.console.plist"));
}

TEST(Definitions, TheUserUnitRunsTheSameCommandWithTheSamePath) {
  auto bytes = systemd::automaticStartupUnit(
      "/home/ada", "/home/ada/.quorvex/tools/automatic-0.8.6-runtime.2-amd64");
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, fixture("app.quorvex.console.service"));
}

TEST(Definitions, MarkupInAPathIsEscaped) {
  auto bytes = launchd::automaticStartupPlist("/Users/a&b <c>", "/x");
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("<string>/Users/a&amp;b &lt;c&gt;/.local/bin:"), std::string::npos)
      << *bytes;
  // Finding the escaped form once is not enough: a raw ampersand left in another string would make
  // the document ill-formed XML.
  EXPECT_EQ(bytes->find("a&b"), std::string::npos);
}

// quoted() escapes by setting: a percent sign is doubled in both lines, a dollar only in the
// command, so /home/$USER becomes /home/$$USER after ExecStart= but stays as it is in PATH. A
// backslash or double quote gains a backslash in both.
TEST(Definitions, UnitWordsStandForThemselves) {
  struct {
    const char* home;
    const char* execStart;
    const char* environment;
  } cases[] = {
      {"/home/a b", R"(ExecStart="/x" "--background" "--home" "/home/a b" "--ui-port" "8791")",
       R"(Environment="PATH=/home/a b/.local/bin:/home/a b/.npm-global/bin:)"},
      {"/home/100%", R"("--home" "/home/100%%")", R"(Environment="PATH=/home/100%%/.local/bin:)"},
      {"/home/$USER", R"("--home" "/home/$$USER")", R"(Environment="PATH=/home/$USER/.local/bin:)"},
      {R"(/home/"q"\b)", R"("--home" "/home/\"q\"\\b")",
       R"(Environment="PATH=/home/\"q\"\\b/.local/bin:)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    auto bytes = systemd::automaticStartupUnit(c.home, "/x");
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_NE(bytes->find(c.execStart), std::string::npos) << *bytes;
    EXPECT_NE(bytes->find(c.environment), std::string::npos) << *bytes;
  }
}

TEST(Definitions, AUnitCannotNameAPathWithALineBreak) {
  // Quoting would keep the line break, and the text after it would become a setting of its own, so
  // hasControl() refuses the home before a word is quoted.
  auto bytes = systemd::automaticStartupUnit("/home/a\nExecStartPre=/bin/evil", "/x");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(),
            "a systemd unit cannot name the path /home/a\nExecStartPre=/bin/evil");
}

}  // namespace
}  // namespace quorvex::autostart
