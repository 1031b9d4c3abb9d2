#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "host/settings/backup.h"
#include "host/settings/document.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using testing::lines;
using testing::readText;
using testing::tempHome;
using testing::writeText;
namespace fs = std::filesystem;

// A home with one applied route, ready to be restored.
struct applied {
  tempHome home;
  std::string file;
  std::string dir;

  applied(const Profile& route, std::optional<std::string> content) {
    file = home.at(std::string(settingsTarget(*parseTool(route.Target))));
    if (content) writeText(file, *content);
    auto plan = prepare(home.path(), route);
    EXPECT_TRUE(plan) << plan.error().text();
    auto d = settings::apply(home.path(), *plan);
    EXPECT_TRUE(d) << d.error().text();
    dir = d.value_or("");
  }

  Transaction record() const { return readTransaction(dir).value(); }
  std::string lookup(const keyPath& path, const std::string& tool) const {
    auto doc = readDocument(file, *parseTool(tool));
    auto v = doc.value().tree.lookup(path);
    return v ? json::write(*v) : "absent";
  }
};

struct untouchedCase {
  std::string name;
  Profile route;
  std::optional<std::string> content;
};

class RestoreUntouchedTest : public ::testing::TestWithParam<untouchedCase> {};

TEST_P(RestoreUntouchedTest, PutsTheFormerBytesBack) {
  const untouchedCase& c = GetParam();
  applied a(c.route, c.content);
  ASSERT_TRUE(restore(a.home.path(), a.dir));
  if (c.content) {
    EXPECT_EQ(readText(a.file), *c.content);
  } else {
    EXPECT_FALSE(fs::exists(a.file));
  }
  EXPECT_TRUE(a.record().Restored);
  auto log = lines(a.home.at(".quorvex/audit.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with(R"({"event":"applied","profile":")" + c.route.ID + "\""));
  EXPECT_TRUE(log[1].starts_with(R"({"event":"restored","profile":")" + c.route.ID + "\""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreUntouchedTest,
    ::testing::Values(untouchedCase{"TOMLWithComments", testing::codexRoute(),
                                    testing::codexConfig},
                      untouchedCase{"JSON", testing::claudeRoute(), testing::claudeSettings},
                      untouchedCase{"CreatedTOML", testing::codexRoute(), std::nullopt},
                      untouchedCase{"CreatedJSON", testing::claudeRoute(), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(Restore, KeyByKeyKeepsAnUnrelatedEdit) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  std::string edited = readText(a.file);
  edited.replace(edited.find("\"cleanupPeriodDays\": 30"), 23, "\"cleanupPeriodDays\": 7");
  writeText(a.file, edited);
  ASSERT_TRUE(restore(a.home.path(), a.dir));
  EXPECT_EQ(a.lookup({"cleanupPeriodDays"}, "claude-code"), "7");
  EXPECT_EQ(a.lookup({"env", "ANTHROPIC_MODEL"}, "claude-code"), "\"claude-opus-4\"");
  EXPECT_EQ(a.lookup({"env", "ANTHROPIC_AUTH_TOKEN"}, "claude-code"), "\"old-token\"");
  EXPECT_EQ(a.lookup({"env", "ANTHROPIC_API_KEY"}, "claude-code"), "absent");
  EXPECT_EQ(a.lookup({"env", "ANTHROPIC_BASE_URL"}, "claude-code"), "absent");
  EXPECT_NE(readText(a.file).find("\"temperature\": 1.50"), std::string::npos);
  EXPECT_TRUE(a.record().Restored);
}

TEST(Restore, KeyByKeyInTOMLKeepsDatesAndTheEdit) {
  applied a(testing::codexRoute(), testing::codexConfig);
  writeText(a.file, readText(a.file) + "\n[added]\nx = 1\n");
  ASSERT_TRUE(restore(a.home.path(), a.dir));
  std::string text = readText(a.file);
  EXPECT_NE(text.find("reviewed = 2025-10-14\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[added]\nx = 1"), std::string::npos) << text;
  EXPECT_EQ(a.lookup({"model"}, "codex"), "\"o3\"");
  EXPECT_EQ(a.lookup({"model_provider"}, "codex"), "\"openai\"");
  EXPECT_EQ(a.lookup({"model_providers", "quorvex"}, "codex"), "absent");
  EXPECT_EQ(a.lookup({"model_providers", "azure", "name"}, "codex"), "\"Azure\"");
}

// A former number goes back with its own text, not as a float re-rendered.
TEST(Restore, KeyByKeyKeepsNumberText) {
  tempHome home;
  std::string file = home.at(".claude/settings.json");
  writeText(file, R"({"model": 1.50, "other": 1})");
  Profile route = testing::claudeRoute();
  route.BaseURL = "http://127.0.0.1:8791";
  route.Auth = "bearer";
  auto plan = prepareRuntimeConnection(home.path(), route);
  ASSERT_TRUE(plan) << plan.error().text();
  auto dir = settings::apply(home.path(), *plan);
  ASSERT_TRUE(dir) << dir.error().text();
  std::string edited = readText(file);
  edited.replace(edited.find("\"other\": 1"), 10, "\"other\": 2");
  writeText(file, edited);
  ASSERT_TRUE(restore(home.path(), *dir));
  EXPECT_EQ(readText(file), "{\n  \"env\": {},\n  \"model\": 1.50,\n  \"other\": 2\n}\n");
}

struct conflictCase {
  std::string name;
  std::function<void(std::string&)> edit;  // of the written settings text
  bool deleteFile;
  std::string want;
};

class RestoreConflictTest : public ::testing::TestWithParam<conflictCase> {};

TEST_P(RestoreConflictTest, RefusesAndLeavesEverything) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  std::string text = readText(a.file);
  GetParam().edit(text);
  if (GetParam().deleteFile) {
    fs::remove(a.file);
  } else {
    writeText(a.file, text);
  }
  std::string record = readText(a.dir + "/transaction.json");
  auto got = restore(a.home.path(), a.dir);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), GetParam().want);
  EXPECT_EQ(fs::exists(a.file), !GetParam().deleteFile);
  if (!GetParam().deleteFile) {
    EXPECT_EQ(readText(a.file), text);
  }
  EXPECT_EQ(readText(a.dir + "/transaction.json"), record);
  EXPECT_EQ(lines(a.home.at(".quorvex/audit.jsonl")).size(), 1u);
}

void replace(std::string& text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreConflictTest,
    ::testing::Values(
        conflictCase{
            "ModelEdited",
            [](std::string& t) { replace(t, "\"claude-sonnet-4-5\"", "\"claude-haiku\""); }, false,
            "restore conflict at env.ANTHROPIC_MODEL; preserve your recent edit"},
        conflictCase{"RemovedKeyBack",
                     [](std::string& t) {
                       replace(t, "\"env\": {", "\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"mine\",");
                     },
                     false,
                     "restore conflict at env.ANTHROPIC_AUTH_TOKEN; preserve your recent edit"},
        conflictCase{"FileDeleted", [](std::string&) {}, true,
                     "restore conflict at env.ANTHROPIC_BASE_URL; preserve your recent edit"}),
    [](const auto& info) { return info.param.name; });

// Keeping edits, the same changes do not refuse: whoever changed a key keeps it, every key
// still holding the host's value goes back, and the record is marked restored.
TEST(RestoreKeepingEdits, KeepsWhatWasChangedAndPutsTheRestBack) {
  struct {
    const char* name;
    std::function<void(std::string&)> edit;
    bool deleteFile;
    std::vector<std::string> kept;
    std::vector<std::pair<keyPath, std::string>> after;  // values found afterwards
  } cases[] = {
      {"the model edited",
       [](std::string& t) { replace(t, "\"claude-sonnet-4-5\"", "\"claude-haiku\""); },
       false,
       {"env.ANTHROPIC_MODEL"},
       {{{"env", "ANTHROPIC_MODEL"}, "\"claude-haiku\""},
        {{"env", "ANTHROPIC_BASE_URL"}, "absent"},
        {{"env", "ANTHROPIC_API_KEY"}, "absent"},
        {{"env", "ANTHROPIC_AUTH_TOKEN"}, "\"old-token\""}}},
      {"a removed key set again",
       [](std::string& t) {
         replace(t, "\"env\": {", "\"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"mine\",");
       },
       false,
       {"env.ANTHROPIC_AUTH_TOKEN"},
       {{{"env", "ANTHROPIC_AUTH_TOKEN"}, "\"mine\""},
        {{"env", "ANTHROPIC_MODEL"}, "\"claude-opus-4\""},
        {{"env", "ANTHROPIC_BASE_URL"}, "absent"}}},
      {"every key already back",
       [](std::string& t) { t = testing::claudeSettings + " "; },
       false,
       {},
       {{{"env", "ANTHROPIC_MODEL"}, "\"claude-opus-4\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    applied a(testing::claudeRoute(), testing::claudeSettings);
    std::string text = readText(a.file);
    c.edit(text);
    writeText(a.file, text);
    auto kept = restoreKeepingEdits(a.home.path(), a.dir);
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(*kept, c.kept);
    for (const auto& [path, value] : c.after) EXPECT_EQ(a.lookup(path, "claude-code"), value);
    EXPECT_TRUE(a.record().Restored);
    EXPECT_EQ(lines(a.home.at(".quorvex/audit.jsonl")).size(), 2u);
  }
}

// A file with every key already back is not written again: a restore cut short after its
// write leaves nothing to do but the record.
TEST(RestoreKeepingEdits, AFileAlreadyBackIsNotRewritten) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  const std::string back = testing::claudeSettings + "\n";  // not the original's digest
  writeText(a.file, back);
  auto kept = restoreKeepingEdits(a.home.path(), a.dir);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(readText(a.file), back);
  EXPECT_TRUE(a.record().Restored);
}

TEST(Restore, SecondRestoreIsRefused) {
  applied a(testing::codexRoute(), testing::codexConfig);
  ASSERT_TRUE(restore(a.home.path(), a.dir));
  auto again = restore(a.home.path(), a.dir);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "unsupported or already restored backup");
  EXPECT_EQ(readText(a.file), testing::codexConfig);
}

// Concurrent restores of one backup: exactly one puts the file back and logs it.
TEST(Restore, IsExclusivePerBackup) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  constexpr int runs = 5;
  std::vector<std::string> outcomes(runs);
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i) {
    threads.emplace_back([&, i] {
      auto r = restore(a.home.path(), a.dir);
      outcomes[static_cast<std::size_t>(i)] = r ? "ok" : r.error().text();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "ok"), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "unsupported or already restored backup"),
            runs - 1);
  EXPECT_EQ(readText(a.file), testing::claudeSettings);
  auto log = lines(a.home.at(".quorvex/audit.jsonl"));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("restored") != l.npos; }),
            1);
}

// What apply writes, restore and the backup search read: a deep value whose record fits is
// restored and found; a record too large to be found, or too deep to be read, is refused
// before anything is written, naming the limit.
TEST(Restore, RecordsStayWithinWhatIsRead) {
  auto settingsWith = [](std::size_t depth) {
    return "{\"env\": {\"ANTHROPIC_MODEL\": " + std::string(depth, '[') + std::string(depth, ']') +
           "}}";
  };
  {
    applied a(testing::claudeRoute(), settingsWith(100));
    ASSERT_FALSE(a.dir.empty());
    EXPECT_EQ(latestBackup(a.home.path(), "claude-code"), a.dir);
    auto undone = restore(a.home.path(), a.dir);
    ASSERT_TRUE(undone) << undone.error().text();
    EXPECT_EQ(readText(a.file), settingsWith(100));
  }
  struct {
    std::size_t depth;
    std::string want;
  } refused[] = {
      {509, "the backup record of this change would be larger than 65536 bytes"},
      {510,
       "configuration field env.ANTHROPIC_MODEL is nested deeper than 509 levels, more than a "
       "backup can hold"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.depth);
    tempHome home;
    writeText(home.at(".claude/settings.json"), settingsWith(c.depth));
    auto plan = prepare(home.path(), testing::claudeRoute());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), c.want);
    EXPECT_FALSE(fs::exists(home.at(".quorvex")));
  }
}

TEST(Restore, TamperedOriginal) {
  applied a(testing::codexRoute(), testing::codexConfig);
  std::string written = readText(a.file);
  writeText(a.dir + "/original", "model = \"evil\"\n");
  auto got = restore(a.home.path(), a.dir);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "backup checksum mismatch");
  EXPECT_EQ(readText(a.file), written);
  EXPECT_FALSE(a.record().Restored);
}

struct placeCase {
  std::string name;
  std::function<std::string(const applied&)> dir;
};

class RestorePlaceTest : public ::testing::TestWithParam<placeCase> {};

TEST_P(RestorePlaceTest, RefusesBeforeReading) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  // A valid record outside the root that must not be used.
  fs::copy(a.dir, a.home.at("outside"));
  fs::copy(a.dir, a.home.at(".quorvex/backupX"));
  std::string written = readText(a.file);
  auto got = restore(a.home.path(), GetParam().dir(a));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "backup must be under this user's QUORVEX backup directory");
  EXPECT_EQ(readText(a.file), written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestorePlaceTest,
    ::testing::Values(
        placeCase{"Outside", [](const applied& a) { return a.home.at("outside"); }},
        placeCase{"Root", [](const applied& a) { return a.home.at(".quorvex/backup"); }},
        placeCase{"RootSlash", [](const applied& a) { return a.home.at(".quorvex/backup/"); }},
        placeCase{"Sibling", [](const applied& a) { return a.home.at(".quorvex/backupX"); }},
        placeCase{"DotDot",
                  [](const applied& a) { return a.home.at(".quorvex/backup/../../outside"); }}),
    [](const auto& info) { return info.param.name; });

struct recordEdit {
  std::string name;
  std::function<void(std::string&)> edit;  // of transaction.json
  std::string want;
};

class RestoreRecordTest : public ::testing::TestWithParam<recordEdit> {};

TEST_P(RestoreRecordTest, RefusesABadRecord) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  std::string record = readText(a.dir + "/transaction.json");
  GetParam().edit(record);
  writeText(a.dir + "/transaction.json", record);
  std::string written = readText(a.file);
  auto got = restore(a.home.path(), a.dir);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().substr(0, GetParam().want.size()), GetParam().want);
  EXPECT_EQ(readText(a.file), written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRecordTest,
    ::testing::Values(
        recordEdit{"Version2",
                   [](std::string& r) { replace(r, "\"version\": 1", "\"version\": 2"); },
                   "unsupported or already restored backup"},
        recordEdit{"Restored",
                   [](std::string& r) { replace(r, "\"restored\": false", "\"restored\": true"); },
                   "unsupported or already restored backup"},
        recordEdit{"CLI", [](std::string& r) { replace(r, "\"claude-code\"", "\"gemini\""); },
                   "invalid backup CLI"},
        recordEdit{
            "Target",
            [](std::string& r) { replace(r, ".claude/settings.json", ".codex/config.toml"); },
            "invalid backup target"},
        recordEdit{"Malformed", [](std::string& r) { r.resize(r.size() / 2); },
                   "invalid JSON at offset"}),
    [](const auto& info) { return info.param.name; });

TEST(Restore, RefusesALinkedBackupDirectory) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  std::string link = a.home.at(".quorvex/backup/20990101T000000.000000000Z");
  fs::create_directory_symlink(a.dir, link);
  auto got = restore(a.home.path(), link);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "refusing symlink: " + link);
  EXPECT_FALSE(a.record().Restored);
}

TEST(Restore, MissingRecord) {
  applied a(testing::claudeRoute(), testing::claudeSettings);
  fs::create_directory(a.home.at(".quorvex/backup/empty"));
  auto got = restore(a.home.path(), a.home.at(".quorvex/backup/empty"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + a.home.at(".quorvex/backup/empty/transaction.json") +
                                    ": No such file or directory");
}

}  // namespace
}  // namespace quorvex::settings
