// Tool connection through the console: applying a choice, remembering it, and putting the
// tools' settings back at the end of a connection and on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/common/file_system.h"
#include "host/runtime/runtime_test_fixtures.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using settings::testing::claudeSettings;
using settings::testing::codexConfig;

// Becomes the base of the addresses written into the tools' settings. The leftovers that other
// tests stage use ports 8790 and 8792, so their addresses can be told apart from this console's.
constexpr const char* relayHost = "127.0.0.1:8791";
constexpr const char* readyForBoth = "Ready for Claude Code and Codex. Keep your Tolva connected.";
constexpr const char* readyForCodex = "Ready for Codex. Keep your Tolva connected.";
// Compared with applied_tools element by element, so the order counts as well as the names.
const std::vector<std::string> both = {"claude-code", "codex"};
const std::vector<std::string> codexOnly = {"codex"};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" in "ba" gives "baa" and stops. The searched text must not
  // be empty, since an empty string is found at any position and the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A console ACTIVE on the configuration "both" (Claude Code, then Codex), with both tools'
// settings files as users have them. Public, so that tables of cases can set a test up.
class toolConnection : public runtimeTest {
 public:
  // Runs once per test, not once per case. Tests that loop over a table therefore write the
  // settings files again themselves.
  void SetUp() override {
    writeText(claudePath(), claudeSettings);
    writeText(codexPath(), codexConfig);
    emu.setPackages({storedForBoth("both")});
  }

  // Supplies in turn what applying tools needs: a console with the relay address, the stored
  // configuration, and an authorized session with an hour left. The address has to be set before
  // tools are applied, because their settings are built from it.
  runtimeConsole& active(runtimeOps o) {
    start(std::move(o)).setHost(relayHost);
    connected();
    runtimeConsoleTestAccess::activate(*console, "code-1", clock::now() + 1h);
    return *console;
  }
  runtimeConsole& active() { return active(ops()); }

  std::string claudePath() const { return home.at(".claude/settings.json"); }
  std::string codexPath() const { return home.at(".codex/config.toml"); }
  std::string preferencesPath() const { return home.at(".quorvex/automatic-tools.json"); }

  // The backup records of tool, oldest first.
  std::vector<settings::Transaction> backupsOf(const std::string& tool) const {
    std::vector<std::string> dirs;
    // With an error code, a missing backup folder gives an empty result instead of an exception.
    // Tests that expect no backups yet depend on this.
    std::error_code ec;
    for (fs::directory_iterator it(home.at(".quorvex/backup"), ec), end; !ec && it != end;
         it.increment(ec)) {
      dirs.push_back(it->path().string());
    }
    // Directory iteration has no defined order. Sorting by path gives oldest first as long as the
    // folder names sort by age.
    std::sort(dirs.begin(), dirs.end());
    std::vector<settings::Transaction> found;
    for (const std::string& dir : dirs) {
      // A folder whose record cannot be read is skipped, so it lowers the count instead of
      // stopping the test.
      auto tx = settings::readTransaction(dir);
      if (tx && tx->CLI == tool) found.push_back(*tx);
    }
    return found;
  }

  void expectOriginalSettings() const {
    // Compares whole texts, so a restore has to bring back layout and spacing too, not just the
    // values.
    EXPECT_EQ(readText(claudePath()), claudeSettings);
    EXPECT_EQ(readText(codexPath()), codexConfig);
  }

  // Leaves a settings file that no restore can read, as a half-written edit of the user's would.
  void breakFile(const std::string& path) { writeText(path, readText(path) + "\n[[[\n"); }

  // The user changes keys that the connection did not write, in both files.
  void editUnrelatedKeys() {
    std::string claude = readText(claudePath());
    ASSERT_NE(claude.find("\"cleanupPeriodDays\": 30"), std::string::npos) << claude;
    replaceAll(claude, "\"cleanupPeriodDays\": 30", "\"cleanupPeriodDays\": 31");
    writeText(claudePath(), claude);
    std::string codex = readText(codexPath());
    ASSERT_NE(codex.find("retries = 3"), std::string::npos) << codex;
    replaceAll(codex, "retries = 3", "retries = 4");
    writeText(codexPath(), codex);
  }

  // Nothing under the home but the records in the backup folder still names the relay or
  // carries the local token.
  void expectNoRelayLeft() const {
    for (const std::string& path : {claudePath(), codexPath()}) {
      const std::string text = readText(path);
      EXPECT_EQ(text.find(relayHost), std::string::npos) << path << "\n" << text;
      EXPECT_EQ(text.find(testProxyToken), std::string::npos) << path << "\n" << text;
    }
  }

  // The user changes a key that the connection wrote.
  void editCodexModel() {
    std::string text = readText(codexPath());
    // Without this check a missing model name would leave the file as it was, and the restore
    // conflict that callers wait for would never arise. A failure here leaves this helper, not the
    // calling test.
    ASSERT_NE(text.find("\"gpt-5-codex\""), std::string::npos) << text;
    replaceAll(text, "\"gpt-5-codex\"", "\"my-own-model\"");
    writeText(codexPath(), text);
  }
};

TEST_F(toolConnection, WithoutAListEveryRouteIsConnectedAndTheEndPutsBothFilesBack) {
  active();
  ASSERT_TRUE(console->tools().applyConnectionForTools(std::nullopt));

  runtimeState s = state();
  EXPECT_EQ(s.applied_tools, both);
  EXPECT_EQ(s.phase, phase::active);
  EXPECT_EQ(s.message, readyForBoth);
  EXPECT_TRUE(s.backup_saved);
  EXPECT_EQ(readText(preferencesPath()), "[\"claude-code\",\"codex\"]\n");
  // Claude Code at the relay's bare address, Codex under /v1, both with the local token.
  json::value claude = parseJSON(readText(claudePath()));
  EXPECT_EQ(claude.find("env")->text("ANTHROPIC_BASE_URL"), "http://127.0.0.1:8791");
  EXPECT_EQ(claude.find("env")->text("ANTHROPIC_AUTH_TOKEN"), testProxyToken);
  const std::string codex = readText(codexPath());
  EXPECT_NE(codex.find("base_url = \"http://127.0.0.1:8791/v1\""), std::string::npos) << codex;
  EXPECT_NE(codex.find(std::string("Bearer ") + testProxyToken), std::string::npos) << codex;
  for (const char* tool : {"claude-code", "codex"}) {
    ASSERT_EQ(backupsOf(tool).size(), 1u) << tool;
    EXPECT_TRUE(backupsOf(tool)[0].Runtime) << tool;
  }

  console->ending().invalidate(text::disconnected);
  s = state();
  expectOriginalSettings();
  EXPECT_EQ(s.message, std::string(text::disconnected) + text::settingsRestored);
  EXPECT_TRUE(s.applied_tools.empty());
  EXPECT_FALSE(s.backup_saved);
  EXPECT_EQ(s.restore_error, "");
  EXPECT_EQ(s.phase, phase::locked);
}

TEST_F(toolConnection, NarrowingRestoresOnlyTheDroppedToolAndWideningWritesOnlyTheAddedOne) {
  active();
  ASSERT_TRUE(console->tools().applyConnectionForTools(both));
  const std::string codexConnected = readText(codexPath());

  auto narrowed = console->tools().applyConnectionForTools(codexOnly);
  ASSERT_TRUE(narrowed) << narrowed.error().text();
  runtimeState s = state();
  EXPECT_EQ(s.applied_tools, codexOnly);
  EXPECT_EQ(s.message, readyForCodex);
  EXPECT_EQ(readText(claudePath()), claudeSettings);
  EXPECT_TRUE(backupsOf("claude-code")[0].Restored);
  EXPECT_EQ(readText(codexPath()), codexConnected);
  EXPECT_EQ(backupsOf("codex").size(), 1u);  // nothing new written for Codex
  EXPECT_EQ(readText(preferencesPath()), "[\"codex\"]\n");

  ASSERT_TRUE(console->tools().applyConnectionForTools(both));
  EXPECT_EQ(backupsOf("claude-code").size(), 2u);
  EXPECT_EQ(backupsOf("codex").size(), 1u);
  EXPECT_EQ(state().applied_tools, both);
  EXPECT_EQ(state().message, readyForBoth);
}

TEST_F(toolConnection, ChoicesThatCannotBeConnectedChangeNothing) {
  struct {
    const char* name;
    toolList tools;
    std::function<void(toolConnection&)> arrange;
    std::string error;
  } cases[] = {
      {"empty list", std::vector<std::string>{}, nullptr, "Choose at least one tool."},
      {"a tool twice", std::vector<std::string>{"codex", "codex"}, nullptr,
       "Choose tools included in this configuration."},
      {"an unknown tool", std::vector<std::string>{"gemini"}, nullptr,
       "Choose tools included in this configuration."},
      {"not active", both, [](toolConnection& t) { t.console->ending().invalidate("Ended."); },
       "Authorization required."},
      {"session expired", both,
       [](toolConnection& t) {
         runtimeConsoleTestAccess::activate(*t.console, "code-1", clock::now() - 1s);
       },
       "Authorization required."},
      {"closing", both, [](toolConnection& t) { t.console->ending().beginClosing(); },
       "Authorization required."},
      {"another console's connection of Codex left behind", both,
       [](toolConnection& t) { appliedEarlier(t.home.path(), relayRoute("codex", 8790), true); },
       "Restore the previous connection's settings before enabling this tool."},
      {"a relay address the settings refuse", std::nullopt,
       [](toolConnection& t) { t.console->setHost("localhost:8791"); },
       "runtime must use the local bridge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(claudePath(), claudeSettings);
    writeText(codexPath(), codexConfig);
    active();
    if (c.arrange) c.arrange(*this);
    const std::string codexBefore = readText(codexPath());
    const runtimeState before = state();

    auto applied = console->tools().applyConnectionForTools(c.tools);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), c.error);
    EXPECT_EQ(readText(claudePath()), claudeSettings);
    EXPECT_EQ(readText(codexPath()), codexBefore);
    EXPECT_TRUE(backupsOf("claude-code").empty());
    EXPECT_FALSE(fs::exists(preferencesPath()));
    EXPECT_EQ(state().phase, before.phase);
    EXPECT_EQ(state().message, before.message);
    console.reset();
    fs::remove_all(home.at(".quorvex"));
  }
}

TEST_F(toolConnection, ADroppedToolThatCannotBeRestoredStaysConnectedAndNothingIsWritten) {
  active();
  ASSERT_TRUE(console->tools().applyConnectionForTools(both));
  breakFile(claudePath());
  const std::string claude = readText(claudePath());

  auto narrowed = console->tools().applyConnectionForTools(codexOnly);
  ASSERT_FALSE(narrowed);
  EXPECT_NE(narrowed.error().text(), "");
  runtimeState s = state();
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.applied_tools, both);
  EXPECT_EQ(s.message, readyForBoth);
  EXPECT_EQ(readText(claudePath()), claude);
  EXPECT_EQ(backupsOf("claude-code").size(), 1u);
  EXPECT_EQ(backupsOf("codex").size(), 1u);
  EXPECT_EQ(readText(preferencesPath()), "[\"claude-code\",\"codex\"]\n");
}

// Refuses to replace one file, as a full disk or a failing drive would.
class refusingReplace : public files::fileSystem {
 public:
  explicit refusingReplace(std::string target) : target_(std::move(target)) {}
  int rename(const char* from, const char* to) override {
    // Compares the destination as text, so the target must be spelled exactly as the caller passes
    // it. Other renames go through, which lets the remaining files be written and restored while
    // this one is refused.
    if (to == target_) {
      // The caller reads the reason from errno. EIO is what yields the "Input/output error" text
      // expected below.
      errno = EIO;
      return -1;
    }
    return fileSystem::rename(from, to);
  }

 private:
  std::string target_;
};

TEST_F(toolConnection, AFailedWriteEndsTheConnectionAndRestoresWhatWasWritten) {
  struct {
    const char* name;
    std::string refused;  // relative to the home
  } cases[] = {
      {"Codex's settings, after Claude Code's", ".codex/config.toml"},
      {"the saved choice, after both tools", ".quorvex/automatic-tools.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(claudePath(), claudeSettings);
    writeText(codexPath(), codexConfig);
    active();
    result<> applied;
    {
      refusingReplace refusing(home.at(c.refused));
      files::scopedFileSystem seam(refusing);
      applied = console->tools().applyConnectionForTools(both);
    }
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().text().find("Input/output error"), std::string::npos)
        << applied.error().text();
    runtimeState s = state();
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.phase, phase::locked);
    EXPECT_EQ(s.message, std::string(text::toolsNotApplied) + text::settingsRestored);
    EXPECT_TRUE(s.applied_tools.empty());
    EXPECT_EQ(s.restore_error, "");
    EXPECT_FALSE(s.backup_saved);
    expectOriginalSettings();
    console.reset();
    fs::remove_all(home.at(".quorvex"));
  }
}

TEST_F(toolConnection, SavingWhileNotActiveOnlyRemembersTheChoice) {
  start().setHost(relayHost);
  connected();
  console->showError(error("Earlier failure."));
  const runtimeState before = state();

  auto saved =
      console->tools().saveTools("both", "hash-both", std::vector<std::string>{"claude-code"});
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(readText(preferencesPath()), "[\"claude-code\"]\n");
  EXPECT_EQ(modeOf(preferencesPath()), 0600u);
  EXPECT_EQ(modeOf(home.at(".quorvex")), 0700u);
  runtimeState s = state();
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.selected_tools, std::vector<std::string>{"claude-code"});
  EXPECT_EQ(s.phase, before.phase);
  EXPECT_EQ(s.message, before.message);
  EXPECT_EQ(s.applied_tools, before.applied_tools);
  EXPECT_EQ(s.backup_saved, before.backup_saved);
  expectOriginalSettings();
}

TEST_F(toolConnection, SavingWhileActiveConnectsAtOnce) {
  active();
  ASSERT_TRUE(console->tools().saveTools("both", "hash-both", codexOnly));
  EXPECT_EQ(state().applied_tools, codexOnly);
  EXPECT_EQ(state().message, readyForCodex);
  EXPECT_EQ(readText(preferencesPath()), "[\"codex\"]\n");
  EXPECT_EQ(readText(claudePath()), claudeSettings);
  EXPECT_NE(readText(codexPath()), codexConfig);
}

TEST_F(toolConnection, SavingIsRefusedForAStaleConfigurationOrAnEmptyChoice) {
  const std::string changed = "Configuration changed. Review your tool selection and try again.";
  const std::string chooseOne =
      "Choose at least one tool. Use Stop connection to disconnect all tools.";
  struct {
    const char* name;
    std::string id;
    std::string hash;
    toolList tools;
    std::string error;
  } cases[] = {
      {"another id", "other", "hash-both", codexOnly, changed},
      {"another package hash", "both", "hash-other", codexOnly, changed},
      {"no list", "both", "hash-both", std::nullopt, chooseOne},
      {"an empty list", "both", "hash-both", std::vector<std::string>{}, chooseOne},
      {"a tool not in the configuration", "both", "hash-both", std::vector<std::string>{"gemini"},
       "Choose tools included in this configuration."},
  };
  active();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = console->tools().saveTools(c.id, c.hash, c.tools);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), c.error);
  }
  console->ending().beginClosing();
  auto closing = console->tools().saveTools("both", "hash-both", codexOnly);
  ASSERT_FALSE(closing);
  EXPECT_EQ(closing.error().text(), changed);
  EXPECT_FALSE(fs::exists(preferencesPath()));
  expectOriginalSettings();
}

TEST_F(toolConnection, AutomaticConnectionTakesThePreferredToolsOfTheCurrentAttemptOnly) {
  active();
  const std::uint64_t superseded = runtimeConsoleTestAccess::generation(*console);
  console->ending().invalidate(text::stoppedScanAgain);
  runtimeConsoleTestAccess::activate(*console, "code-2", clock::now() + 1h);

  auto late = console->tools().applyAutomaticTools(superseded);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "Connection changed. Scan again to authorize.");
  expectOriginalSettings();

  // No saved choice, no backups, only Codex installed.
  auto applied =
      console->tools().applyAutomaticTools(runtimeConsoleTestAccess::generation(*console));
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(state().applied_tools, codexOnly);
  EXPECT_EQ(state().message, readyForCodex);
  EXPECT_EQ(readText(claudePath()), claudeSettings);
}

TEST_F(toolConnection, AutomaticConnectionNeedsTheSelectedConfiguration) {
  active();
  emu.setPackages({});
  connected();
  auto applied =
      console->tools().applyAutomaticTools(runtimeConsoleTestAccess::generation(*console));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text(), "Configuration not found.");
}

TEST_F(toolConnection, RuntimeSettingsLeftByAKilledRunAreRestoredByTheFirstEnd) {
  appliedEarlier(home.path(), relayRoute("claude-code", 8790), true);
  appliedEarlier(home.path(), relayRoute("codex", 8790), true);
  start();
  EXPECT_TRUE(state().backup_saved);

  console->ending().invalidate(text::scanToAuthorize);
  runtimeState s = state();
  expectOriginalSettings();
  EXPECT_EQ(s.message, std::string(text::scanToAuthorize) + text::settingsRestored);
  EXPECT_FALSE(s.backup_saved);
  EXPECT_TRUE(s.applied_tools.empty());
}

TEST_F(toolConnection, StackedRuntimeBackupsGoBackNewestFirstUnlessAnOrdinaryOneIsNewer) {
  struct {
    const char* name;
    bool ordinaryOnTop;
  } cases[] = {{"two runtime backups", false}, {"an ordinary backup on top", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(codexPath(), codexConfig);
    fs::remove_all(home.at(".quorvex"));
    // Different ports: restoring the older one first would meet the newer one's address.
    appliedEarlier(home.path(), relayRoute("codex", 8790), true);
    appliedEarlier(home.path(), relayRoute("codex", 8792), true);
    if (c.ordinaryOnTop) appliedEarlier(home.path(), providerRoute("codex"), false);
    const std::string codexBefore = readText(codexPath());
    start();

    console->ending().invalidate(text::scanToAuthorize);
    runtimeState s = state();
    EXPECT_EQ(s.restore_error, "");
    EXPECT_TRUE(s.applied_tools.empty());
    if (c.ordinaryOnTop) {
      EXPECT_EQ(readText(codexPath()), codexBefore);
      EXPECT_EQ(s.message, text::scanToAuthorize);
      EXPECT_TRUE(s.backup_saved);
      for (const settings::Transaction& tx : backupsOf("codex")) EXPECT_FALSE(tx.Restored);
    } else {
      EXPECT_EQ(readText(codexPath()), codexConfig);
      EXPECT_EQ(s.message, std::string(text::scanToAuthorize) + text::settingsRestored);
      EXPECT_FALSE(s.backup_saved);
    }
    console.reset();
  }
}

// While connected, the user or the tool itself (Codex saving a model of the user's choosing)
// changes one of the keys that the connection wrote: the end of the connection keeps that
// value, puts back every key that still points at the relay, and says which value it kept.
TEST_F(toolConnection, AnEditOfAConnectedKeyIsKeptAndEveryOtherGoesBack) {
  struct {
    const char* name;
    bool onRequest;  // "Restore original settings" rather than an unplug
  } cases[] = {{"the end of the connection", false}, {"restoring on request", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(claudePath(), claudeSettings);
    writeText(codexPath(), codexConfig);
    fs::remove_all(home.at(".quorvex"));
    active();
    ASSERT_TRUE(console->tools().applyConnectionForTools(both));
    editCodexModel();

    if (c.onRequest) {
      ASSERT_TRUE(console->tools().restoreConnection());
    } else {
      console->ending().invalidate(text::disconnected);
    }
    runtimeState s = state();
    const std::string restored = c.onRequest
                                     ? "Original computer settings restored."
                                     : std::string(text::disconnected) + text::settingsRestored;
    EXPECT_EQ(s.message, restored + " Kept your own values of model (codex).");
    EXPECT_EQ(s.restore_error, "");
    EXPECT_TRUE(s.applied_tools.empty());
    EXPECT_FALSE(s.backup_saved);
    EXPECT_EQ(readText(claudePath()), claudeSettings);
    const std::string codex = readText(codexPath());
    EXPECT_NE(codex.find("model = \"my-own-model\""), std::string::npos) << codex;
    EXPECT_NE(codex.find("model_provider = \"openai\""), std::string::npos) << codex;
    expectNoRelayLeft();
    EXPECT_TRUE(backupsOf("codex")[0].Restored);
    console.reset();
  }
}

// A console killed between writing a file back key by key and marking its record restored
// leaves the file right and the record open; the next end finds every key already back and
// finishes the restore instead of reporting a conflict at every start from then on.
TEST_F(toolConnection, ARestoreCutShortBeforeItsRecordIsFinishedByTheNextEnd) {
  active();
  ASSERT_TRUE(console->tools().applyConnectionForTools(both));
  editUnrelatedKeys();
  {
    // The record's replacement fails as a kill at that moment would leave it.
    struct keepRecords : files::fileSystem {
      int rename(const char* from, const char* to) override {
        if (std::string_view(to).ends_with("transaction.json")) {
          errno = EIO;
          return -1;
        }
        return fileSystem::rename(from, to);
      }
    } cut;
    files::scopedFileSystem seam(cut);
    console->ending().invalidate(text::disconnected);
  }
  ASSERT_NE(state().restore_error, "");
  const std::string claude = readText(claudePath());
  const std::string codex = readText(codexPath());
  ASSERT_FALSE(backupsOf("codex")[0].Restored);

  console->ending().invalidate(text::scanToAuthorize);
  runtimeState s = state();
  EXPECT_EQ(s.restore_error, "");
  EXPECT_EQ(s.message, std::string(text::scanToAuthorize) + text::settingsRestored);
  EXPECT_TRUE(s.applied_tools.empty());
  EXPECT_FALSE(s.backup_saved);
  EXPECT_EQ(readText(claudePath()), claude);
  EXPECT_EQ(readText(codexPath()), codex);
  EXPECT_NE(claude.find("\"cleanupPeriodDays\": 31"), std::string::npos) << claude;
  EXPECT_NE(codex.find("retries = 4"), std::string::npos) << codex;
  expectNoRelayLeft();
  EXPECT_TRUE(backupsOf("codex")[0].Restored);
  EXPECT_TRUE(backupsOf("claude-code")[0].Restored);
}

// A file that cannot be read back keeps Codex listed as connected while Claude Code goes back.
TEST_F(toolConnection, ACodexRestoreFailureKeepsCodexConnectedWhileClaudeCodeGoesBack) {
  active();
  ASSERT_TRUE(console->tools().applyConnectionForTools(both));
  breakFile(codexPath());
  const std::string broken = readText(codexPath());

  console->ending().invalidate(text::disconnected);
  runtimeState s = state();
  EXPECT_TRUE(s.restore_error.starts_with(
      "Could not restore original settings. Your recent edits and backups are preserved. "
      "codex: "))
      << s.restore_error;
  EXPECT_EQ(s.applied_tools, codexOnly);
  EXPECT_EQ(s.message, text::disconnected);
  EXPECT_TRUE(s.backup_saved);
  EXPECT_EQ(readText(claudePath()), claudeSettings);
  EXPECT_EQ(readText(codexPath()), broken);
  EXPECT_FALSE(backupsOf("codex")[0].Restored);
}

TEST_F(toolConnection, NoOperationBeginsWhileTheOriginalSettingsCannotBeRestored) {
  active();
  ASSERT_TRUE(console->tools().applyConnectionForTools(both));
  breakFile(codexPath());
  console->ending().invalidate(text::disconnected);
  const std::string restoreError = state().restore_error;
  ASSERT_NE(restoreError, "");
  runtimeConsoleTestAccess::activate(*console, "code-2", clock::now() + 1h);
  const std::uint64_t before = runtimeConsoleTestAccess::generation(*console);

  auto op = console->operations().begin(phase::importing, "Importing.");
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().text(), restoreError);
  // The connection has ended all the same, and the phase is not the operation's.
  runtimeState s = state();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.restore_error, restoreError);
  EXPECT_GT(runtimeConsoleTestAccess::generation(*console), before);
}

TEST_F(toolConnection, RestoringOnRequestStopsThenPutsBackEveryBackup) {
  const std::string noBackup = "No backup available.";
  struct {
    const char* name;
    std::function<void(toolConnection&)> arrange;
    std::string error;  // empty: restored
    bool stopped;
  } cases[] = {
      {"nothing to restore", nullptr, noBackup, false},
      {"ordinary backups of both tools",
       [](toolConnection& t) {
         appliedEarlier(t.home.path(), providerRoute("claude-code"), false);
         appliedEarlier(t.home.path(), providerRoute("codex"), false);
       },
       "", true},
      {"runtime and ordinary backups",
       [](toolConnection& t) {
         ASSERT_TRUE(t.console->tools().applyConnectionForTools(codexOnly));
         appliedEarlier(t.home.path(), providerRoute("claude-code"), false);
       },
       "", true},
      {"a conflict",
       [](toolConnection& t) {
         appliedEarlier(t.home.path(), providerRoute("codex"), false);
         t.editCodexModel();
       },
       "restore conflict at model; preserve your recent edit", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(claudePath(), claudeSettings);
    writeText(codexPath(), codexConfig);
    fs::remove_all(home.at(".quorvex"));
    active();
    if (c.arrange) c.arrange(*this);
    const int endsBefore = receivedCount("SESSION_END");

    auto restored = console->tools().restoreConnection();
    runtimeState s = state();
    EXPECT_EQ(s.active, !c.stopped);
    EXPECT_EQ(receivedCount("SESSION_END") > endsBefore, c.stopped);
    if (c.error.empty()) {
      ASSERT_TRUE(restored) << restored.error().text();
      expectOriginalSettings();
      EXPECT_EQ(s.message, "Original computer settings restored.");
      EXPECT_FALSE(s.backup_saved);
      EXPECT_TRUE(s.applied_tools.empty());
      EXPECT_EQ(s.restore_error, "");
    } else {
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().text(), c.error);
      EXPECT_EQ(s.backup_saved, c.stopped);
    }
    console.reset();
  }
}

TEST_F(toolConnection, ASuccessfulRestoreOnRequestClearsTheRestoreError) {
  active();
  ASSERT_TRUE(console->tools().applyConnectionForTools(both));
  const std::string connected = readText(codexPath());
  breakFile(codexPath());
  console->ending().invalidate(text::disconnected);
  ASSERT_NE(state().restore_error, "");

  auto refused = console->tools().restoreConnection();
  ASSERT_FALSE(refused);
  EXPECT_NE(state().restore_error, "");
  EXPECT_EQ(state().applied_tools, codexOnly);

  writeText(codexPath(), connected);  // the user mends the file
  auto restored = console->tools().restoreConnection();
  ASSERT_TRUE(restored) << restored.error().text();
  runtimeState s = state();
  EXPECT_EQ(s.restore_error, "");
  EXPECT_TRUE(s.applied_tools.empty());
  EXPECT_EQ(s.message, "Original computer settings restored.");
  expectOriginalSettings();
}

}  // namespace
}  // namespace quorvex::runtime
