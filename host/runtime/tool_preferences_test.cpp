// The preferred tools that the page shows: the saved choice, else the tools with a backup, else
// those installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/runtime/runtime_test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string invalid = "Invalid saved tool preferences.";
const std::string notIncluded = "This configuration does not include your selected tools.";
const std::string installOne = "Install a supported tool before using this configuration.";

struct preferenceCase {
  const char* name;
  std::optional<std::string> saved;  // the preferences file; none: no file
  std::vector<std::string> installed;
  // Runs after the preferences file is written and before the console starts; nullptr when the
  // case needs nothing more in the home.
  std::function<void(const tempHome&)> arrange;
  std::vector<std::string> tools;
  std::string error;
};

// With both tools installed the result is claude-code, codex although the case names codex first:
// without a saved file the order is that of the configuration's routes, while a saved list keeps
// its own. The null and empty-list cases expect notIncluded rather than invalid, because both are
// read as a choice that names no tool.
const preferenceCase preferenceCases[] = {
    {"no file, Codex installed", std::nullopt, {"codex"}, nullptr, {"codex"}, ""},
    {"no file, both installed",
     std::nullopt,
     {"codex", "claude-code"},
     nullptr,
     {"claude-code", "codex"},
     ""},
    {"no file, nothing installed", std::nullopt, {}, nullptr, {}, installOne},
    {"no file, an ordinary backup of Claude Code",
     std::nullopt,
     {"codex"},
     [](const tempHome& h) { appliedEarlier(h.path(), providerRoute("claude-code"), false); },
     {"claude-code"},
     ""},
    {"saved order kept",
     "[\"codex\",\"claude-code\"]\n",
     {},
     nullptr,
     {"codex", "claude-code"},
     ""},
    {"the saved choice wins over installation",
     "[\"claude-code\"]",
     {"codex"},
     nullptr,
     {"claude-code"},
     ""},
    {"an object", "{}", {"codex"}, nullptr, {}, invalid},
    {"not JSON", "codex", {"codex"}, nullptr, {}, invalid},
    {"a number in the list", "[\"codex\",1]", {"codex"}, nullptr, {}, invalid},
    {"null", "null", {"codex"}, nullptr, {}, notIncluded},
    {"an empty list", "[]", {"codex"}, nullptr, {}, notIncluded},
    {"a tool of no route", "[\"gemini\"]", {"codex"}, nullptr, {}, notIncluded},
};

class toolPreferences : public runtimeTest {};

TEST_F(toolPreferences, FollowTheSavedFileOrElseBackupsOrElseInstalledTools) {
  for (const preferenceCase& c : preferenceCases) {
    SCOPED_TRACE(c.name);
    // The cases share one home. The previous console goes before the directories are removed, and
    // the directories go so that what one case wrote cannot decide the next: a leftover saved list
    // would win over the installed tools.
    console.reset();
    fs::remove_all(home.at(".quorvex"));
    fs::remove_all(home.at(".claude"));
    if (c.saved) writeText(home.at(".quorvex/automatic-tools.json"), *c.saved, 0600);
    if (c.arrange) c.arrange(home);
    emu.setPackages({storedForBoth("both")});
    runtimeOps o = ops();
    o.cliInstalled = [installed = c.installed](std::string_view tool) {
      return std::ranges::find(installed, tool) != installed.end();
    };
    start(std::move(o));
    connected();

    runtimeState s = state();
    EXPECT_EQ(s.selected_tools, c.tools);
    EXPECT_EQ(s.tools_error, c.error);
  }
}

TEST_F(toolPreferences, ALinkedFileIsRefusedForReadingAndWriting) {
  const std::string path = home.at(".quorvex/automatic-tools.json");
  writeText(home.at("elsewhere.json"), "[\"codex\"]");
  fs::create_directories(home.at(".quorvex"));
  fs::create_symlink(home.at("elsewhere.json"), path);
  emu.setPackages({storedForBoth("both")});
  connected();

  EXPECT_EQ(state().tools_error, "refusing symlink: " + path);
  auto saved =
      console->tools().saveTools("both", "hash-both", std::vector<std::string>{"claude-code"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "refusing symlink: " + path);
  EXPECT_EQ(readText(home.at("elsewhere.json")), "[\"codex\"]");
}

// The file holds text that gives the invalid error whenever it is parsed as preferences, so the
// empty error shows that the lookup did not run when there was no package to select.
TEST_F(toolPreferences, NothingIsComputedWithoutASelectedConfiguration) {
  writeText(home.at(".quorvex/automatic-tools.json"), "not JSON", 0600);
  emu.setPackages({});
  connected();
  runtimeState s = state();
  EXPECT_TRUE(s.selected_tools.empty());
  EXPECT_EQ(s.tools_error, "");
}

}  // namespace
}  // namespace quorvex::runtime
