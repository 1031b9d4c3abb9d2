// Recognising the backups of a runtime connection among the settings editor's backups.
#include <gtest/gtest.h>

#include "host/runtime/runtime_test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

// After is present here even when the value is null; the removal case below resets it to make it
// absent. The default path is the one baseURLOf reads for claude-code.
settings::Transaction claudeChange(json::value after,
                                   std::vector<std::string> path = {"env", "ANTHROPIC_BASE_URL"}) {
  settings::Transaction tx;
  tx.CLI = "claude-code";
  tx.Changes = {{.Path = std::move(path),
                 .Before = json::value(),
                 .Exists = false,
                 .After = std::move(after)}};
  return tx;
}

// For codex the whole provider object is the changed value, so the address sits one level down, in
// its base_url member.
settings::Transaction codexChange(json::value after) {
  settings::Transaction tx;
  tx.CLI = "codex";
  tx.Changes = {{.Path = {"model_providers", "quorvex"},
                 .Before = json::value(),
                 .Exists = false,
                 .After = std::move(after)}};
  return tx;
}

json::value provider(json::value baseURL) {
  return json::object{{"name", "Relay"}, {"base_url", std::move(baseURL)}};
}

// Rows that differ from a passing address in a single part check the conditions of
// localRelayAddress one by one; a lone slash fails because only an empty path or /v1 is accepted.
TEST(runtimeTransaction, ARelayAddressInTheBaseURLChangeCountsWithoutTheMark) {
  settings::Transaction removal = claudeChange(json::value());
  removal.Changes[0].After.reset();
  // With no changes in this record, only Runtime can make it count.
  settings::Transaction marked;
  marked.CLI = "codex";
  marked.Runtime = true;
  // The first change has another key and the second the relay's address, so the search must go on
  // past a change that does not match.
  settings::Transaction secondChange =
      claudeChange("claude-sonnet-4-5", {"env", "ANTHROPIC_MODEL"});
  secondChange.Changes.push_back(claudeChange("http://127.0.0.1:8791").Changes[0]);

  struct {
    const char* name;
    settings::Transaction tx;
    bool runtime;
  } cases[] = {
      {"port 8791, no path", claudeChange("http://127.0.0.1:8791"), true},
      {"path /v1", claudeChange("http://127.0.0.1:8791/v1"), true},
      {"scheme in capitals", claudeChange("HTTP://127.0.0.1:8791"), true},
      {"no port", claudeChange("http://127.0.0.1"), false},
      {"empty port", claudeChange("http://127.0.0.1:"), false},
      {"localhost", claudeChange("http://localhost:8791"), false},
      {"https", claudeChange("https://127.0.0.1:8791"), false},
      {"another path", claudeChange("http://127.0.0.1:8791/v2"), false},
      {"a slash alone", claudeChange("http://127.0.0.1:8791/"), false},
      {"a query", claudeChange("http://127.0.0.1:8791?x=1"), false},
      {"a fragment", claudeChange("http://127.0.0.1:8791#top"), false},
      {"user information", claudeChange("http://me@127.0.0.1:8791"), false},
      {"not a text", claudeChange(8791), false},
      {"a removal", removal, false},
      {"another key", claudeChange("http://127.0.0.1:8791", {"env", "ANTHROPIC_MODEL"}), false},
      {"one passing change of two", secondChange, true},
      {"codex under /v1", codexChange(provider("http://127.0.0.1:8791/v1")), true},
      {"codex without a path", codexChange(provider("http://127.0.0.1:8791")), true},
      {"codex elsewhere", codexChange(provider("https://llm.example.net/v1")), false},
      {"codex base_url not a text", codexChange(provider(json::value())), false},
      {"codex provider not an object", codexChange("http://127.0.0.1:8791/v1"), false},
      {"marked as runtime", marked, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtimeTransaction(c.tx), c.runtime);
  }
  // The key path belongs to the record's tool.
  settings::Transaction claudeKeyOfCodex = claudeChange("http://127.0.0.1:8791");
  // With codex as the tool, the key env.ANTHROPIC_BASE_URL matches neither branch of baseURLOf, so
  // the same address no longer counts.
  claudeKeyOfCodex.CLI = "codex";
  EXPECT_FALSE(runtimeTransaction(claudeKeyOfCodex));
}

TEST(latestRuntimeBackup, IsTheNewestBackupOfTheToolWhenThatIsARuntimeOne) {
  tempHome home;
  EXPECT_EQ(latestRuntimeBackup(home.path(), "codex"), "");

  const std::string older = appliedEarlier(home.path(), relayRoute("codex", 8790), true);
  const std::string newer = appliedEarlier(home.path(), relayRoute("codex", 8792), true);
  EXPECT_EQ(latestRuntimeBackup(home.path(), "codex"), newer);
  EXPECT_EQ(latestRuntimeBackup(home.path(), "claude-code"), "");

  // Restoring marks newer as restored, which uncovers the older one; restoreRuntimeBackups relies
  // on this to walk back and to end.
  ASSERT_TRUE(settings::restore(home.path(), newer));
  EXPECT_EQ(latestRuntimeBackup(home.path(), "codex"), older);

  // The ordinary backup is now the newest, and latestRuntimeBackup looks at that one alone, so
  // older stays hidden although it is still unrestored.
  appliedEarlier(home.path(), providerRoute("codex"), false);
  EXPECT_EQ(latestRuntimeBackup(home.path(), "codex"), "");
}

TEST(latestRuntimeBackup, RecognisesARecordWrittenWithoutTheMark) {
  tempHome home;
  auto plan = settings::prepareRuntimeConnection(home.path(), relayRoute("claude-code", 8791));
  ASSERT_TRUE(plan) << plan.error().text();
  // Clearing the mark before apply leaves the record to be recognised by its base URL alone, as
  // tx.Runtime would otherwise answer first.
  plan->Tx.Runtime = false;
  auto dir = settings::apply(home.path(), *plan);
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(latestRuntimeBackup(home.path(), "claude-code"), *dir);
}

}  // namespace
}  // namespace quorvex::runtime
