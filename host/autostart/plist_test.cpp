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

TEST(Definitions, ThePropertyListHasExactlyTheTablesKeysInOrder) {
  // The executable path is spelled out instead of taken from privateExecutablePath, so the fixture
  // holds whatever version and architecture the build has.
  auto bytes = launchd::automaticStartupPlist(
      "/Users/ada", "/Users/ada/.quorvex/tools/automatic-0.8.6-runtime.2-arm64");
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, fixture("app.quorvex.console.plist"));
}

TEST(Definitions, TheUserUnitRunsTheSameCommandWithTheSamePath) {
  // This program path has no $, so ExecStart names it once, without the "@" form that repeats it
  // as argv[0].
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
  // The home also follows "--home", so the raw text must appear nowhere; the escaped "a&amp;b"
  // does not match "a&b".
  EXPECT_EQ(bytes->find("a&b"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::autostart
