/*
 * Tests settings changes from prepare through apply in temporary homes, and the JSON form of the
 * transaction record. The apply tests check what ends up on disk: the backup and its modes, the
 * new settings, and nothing at all when the file changed after the preview or a symbolic link is
 * in the way. One test records file system calls instead, because the order of flushes and renames
 * cannot be seen in the final files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "host/common/test_file_system.h"
#include "host/settings/backup.h"
#include "host/settings/files.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using testing::modeOf;
using testing::readText;
using testing::tempHome;
using testing::writeText;
namespace fs = std::filesystem;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct applyCase {
  std::string name;
  Profile route;
  std::string file;
  std::optional<std::string> content;  // none: the file does not exist
};

class ApplyTest : public ::testing::TestWithParam<applyCase> {};

TEST_P(ApplyTest, WritesBackupRecordAndSettings) {
  tempHome home;
  const applyCase& c = GetParam();
  if (c.content) writeText(home.at(c.file), *c.content);
  auto plan = prepare(home.path(), c.route);
  ASSERT_TRUE(plan) << plan.error().text();
  auto dir = settings::apply(home.path(), *plan);
  ASSERT_TRUE(dir) << dir.error().text();

  std::string root = home.at(".quorvex/backup");
  EXPECT_EQ(fs::path(*dir).parent_path(), fs::path(root));
  // The directory is named by a time: eight digits, T, six digits, a dot, nine digits and Z. The
  // nine digits have room for the nanoseconds that apply passes on.
  EXPECT_TRUE(
      std::regex_match(fs::path(*dir).filename().string(), std::regex(R"(\d{8}T\d{6}\.\d{9}Z)")))
      << *dir;
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(*dir), 0700u);
  // A settings file that did not exist leaves no "original" in the backup; the record's
  // OriginalExists tells that apart from an empty file.
  EXPECT_EQ(fs::exists(*dir + "/original"), c.content.has_value());
  if (c.content) {
    EXPECT_EQ(readText(*dir + "/original"), *c.content);
    EXPECT_EQ(modeOf(*dir + "/original"), 0600u);
  }
  EXPECT_EQ(readText(*dir + "/transaction.json"), encodeTransaction(plan->Tx));
  EXPECT_EQ(modeOf(*dir + "/transaction.json"), 0600u);
  // What is written must be exactly the bytes the plan previewed.
  EXPECT_EQ(readText(home.at(c.file)), plan->After);
  EXPECT_EQ(modeOf(home.at(c.file)), 0600u);
  // Settings are written to a temporary and renamed into place, so no leftover may remain beside
  // them.
  EXPECT_TRUE(testing::strays(fs::path(home.at(c.file)).parent_path()).empty());
}

// Each route runs once with its settings file present and once without it, which covers both
// branches of apply's plan.Exists test.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTest,
    ::testing::Values(
        applyCase{"Claude", testing::claudeRoute(), ".claude/settings.json",
                  testing::claudeSettings},
        applyCase{"ClaudeNew", testing::claudeRoute(), ".claude/settings.json", std::nullopt},
        applyCase{"Codex", testing::codexRoute(), ".codex/config.toml", testing::codexConfig},
        applyCase{"CodexNew", testing::codexRoute(), ".codex/config.toml", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct changedCase {
  std::string name;
  std::optional<std::string> before;  // at prepare time
  std::optional<std::string> after;   // at apply time
};

class ChangedSincePreviewTest : public ::testing::TestWithParam<changedCase> {};

TEST_P(ChangedSincePreviewTest, RefusesAndCreatesNoBackup) {
  tempHome home;
  std::string file = home.at(".claude/settings.json");
  const changedCase& c = GetParam();
  if (c.before) writeText(file, *c.before);
  auto plan = prepare(home.path(), testing::claudeRoute());
  ASSERT_TRUE(plan) << plan.error().text();
  // Removing the file first makes the state at apply exactly c.after, whatever c.before was. Where
  // no file exists, the call does nothing.
  fs::remove(file);
  if (c.after) writeText(file, *c.after);
  auto dir = settings::apply(home.path(), *plan);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "configuration changed since preview; rerun");
  // The whole directory must be absent, not just the backup: apply compares the file with the plan
  // before it creates anything.
  EXPECT_FALSE(fs::exists(home.at(".quorvex")));
  // Comparing optionals keeps a missing file distinct from an empty one, so the refusal must
  // neither create nor change the file.
  EXPECT_EQ(fs::exists(file) ? std::optional(readText(file)) : std::nullopt, c.after);
}

// "Edited" exists both times, so only the digest can catch it. In the other cases the existence
// flag differs, which is enough by itself; "CreatedEmpty" needs this most, as an empty file and a
// missing one both have no bytes.
INSTANTIATE_TEST_SUITE_P(Cases, ChangedSincePreviewTest,
                         ::testing::Values(changedCase{"Edited", "{}", R"({"a": 1})"},
                                           changedCase{"Created", std::nullopt, "{}"},
                                           changedCase{"CreatedEmpty", std::nullopt, ""},
                                           changedCase{"Deleted", "{}", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// The backup must be on storage before the settings file is replaced: the new backup
// directory's entry is flushed with its parent, then both backup files, and only then is the
// settings file renamed into place.
TEST(Apply, FlushesTheBackupBeforeReplacingTheSettings) {
  tempHome home;
  writeText(home.at(".claude/settings.json"), testing::claudeSettings);
  auto plan = prepare(home.path(), testing::claudeRoute());
  ASSERT_TRUE(plan);
  files::testing::faultyFileSystem calls;
  result<std::string> dir;
  {
    // The recorder is in place only inside this block, so the log holds the calls of apply and not
    // those of prepare.
    files::scopedFileSystem seam(calls);
    dir = settings::apply(home.path(), *plan);
  }
  ASSERT_TRUE(dir) << dir.error().text();
  std::vector<std::string> log = calls.log();
  // Both helpers return a position in the log, or log.size() when nothing matches. A missing entry
  // therefore sorts after every real one and fails wherever it stands on the left of a comparison
  // below.
  auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  auto renamedOnto = [&](const std::string& target) {
    return std::find_if(log.begin(), log.end(),
                        [&](const std::string& e) {
                          return e.starts_with("rename ") && e.ends_with(" " + target);
                        }) -
           log.begin();
  };
  std::string root = home.at(".quorvex/backup");
  auto settingsRename = renamedOnto(home.at(".claude/settings.json"));
  // Without this check a settings rename that never happened would count as the latest event, and
  // the last comparison could pass for no reason.
  ASSERT_LT(settingsRename, static_cast<long>(log.size()));
  // These comparisons form a chain: an entry missing on the right of one is on the left of the
  // next and fails there.
  EXPECT_LT(at("mkdir " + *dir), at("fsync " + root));
  EXPECT_LT(at("fsync " + root), renamedOnto(*dir + "/original"));
  EXPECT_LT(renamedOnto(*dir + "/original"), renamedOnto(*dir + "/transaction.json"));
  auto recordRename = renamedOnto(*dir + "/transaction.json");
  // The same fsync entry also follows the rename of "original", so the search starts at the
  // record's rename. With renames at 5 and 9 and flushes at 6 and 10, a search from the start
  // would find 6 and prove nothing about the record.
  auto recordSync = std::find(log.begin() + recordRename, log.end(), "fsync " + *dir) - log.begin();
  EXPECT_LT(recordSync, settingsRename);
}

TEST(Transaction, RecordForm) {
  // The two changes cover both forms: a value that existed and is replaced, and one that did not
  // exist and has no value afterwards.
  Transaction tx{.Version = 1,
                 .Target = ".codex/config.toml",
                 .CLI = "codex",
                 .ProfileID = "p",
                 .OriginalExists = true,
                 .OriginalHash = "h0",
                 .AfterHash = "h1",
                 .Changes = {{{"model"}, json::value("o3"), true, json::value("<m>")},
                             {{"env", "X"}, json::value(), false, std::nullopt}},
                 .Restored = false,
                 .Runtime = false};
  const std::string changes = R"(  "changes": [
    {
      "path": [
        "model"
      ],
      "before": "o3",
      "exists": true,
      "after": "\u003cm\u003e"
    },
    {
      "path": [
        "env",
        "X"
      ],
      "before": null,
      "exists": false,
      "after": null
    }
  ],
  "restored": false)";
  const std::string head = R"({
  "version": 1,
  "target": ".codex/config.toml",
  "cli": "codex",
  "profile_id": "p",
  "original_exists": true,
  "original_hash": "h0",
  "after_hash": "h1",
)";
  // A false Runtime leaves its key out altogether; a true one adds runtime_connection as the last
  // key.
  EXPECT_EQ(encodeTransaction(tx), head + changes + "\n}");
  tx.Runtime = true;
  EXPECT_EQ(encodeTransaction(tx), head + changes + ",\n  \"runtime_connection\": true\n}");

  auto back = decodeTransaction(encodeTransaction(tx));
  ASSERT_TRUE(back) << back.error().text();
  // Comparing the encoded texts checks every field that the record stores.
  EXPECT_EQ(encodeTransaction(*back), encodeTransaction(tx));
  // The null written for a missing After comes back as an empty optional, not as one holding a
  // JSON null.
  EXPECT_FALSE(back->Changes[1].After);
}

struct recordCase {
  std::string name;
  std::string text;
  std::string want;  // error text; empty: decodes
};

class DecodeTransactionTest : public ::testing::TestWithParam<recordCase> {};

TEST_P(DecodeTransactionTest, Decodes) {
  auto tx = decodeTransaction(GetParam().text);
  if (GetParam().want.empty()) {
    EXPECT_TRUE(tx) << tx.error().text();
  } else {
    ASSERT_FALSE(tx);
    // Only the start of the message is compared, so the "Malformed" case need not fix the offset
    // that follows.
    EXPECT_EQ(tx.error().text().substr(0, GetParam().want.size()), GetParam().want);
  }
}

// The first case also shows that absent fields are accepted, since it gives only a version. A
// number with a fraction part is refused even when its value is whole, as with 1.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTransactionTest,
    ::testing::Values(recordCase{"UnknownKeysIgnored", R"({"version":1,"extra":[1]})", ""},
                      recordCase{
                          "VersionFloat", R"({"version":1.0})",
                          "json: cannot unmarshal number 1.0 into field version of type int"},
                      recordCase{"VersionText", R"({"version":"1"})",
                                 "json: cannot unmarshal string into field version of type int"},
                      recordCase{"ChangesObject", R"({"changes":{}})",
                                 "json: cannot unmarshal object into field changes of type list"},
                      recordCase{"PathNumber", R"({"changes":[{"path":[1]}]})",
                                 "json: cannot unmarshal number into field path of type string"},
                      recordCase{"Malformed", R"({"version":)", "invalid JSON at offset"}),
    [](const auto& info) { return info.param.name; });

// Where a symbolic link stands in the way, the step named fails with the link's path and
// neither the settings file nor the link's target changes.
struct linkCase {
  std::string name;
  std::string link;  // relative to the home; "" links the home itself
  // False means that prepare succeeds and apply is the step that must refuse.
  bool failsAtPrepare;
};

class SymlinkTest : public ::testing::TestWithParam<linkCase> {};

TEST_P(SymlinkTest, RefusesAndWritesNothing) {
  tempHome base;
  fs::create_directories(base.at("elsewhere"));
  fs::create_directories(base.at("home"));
  const linkCase& c = GetParam();
  // For the empty link, the home passed in is base/homelink, itself the link. Otherwise it is the
  // real base/home, with the link somewhere below it.
  std::string home = c.link.empty() ? base.at("homelink") : base.at("home");
  std::string link = c.link.empty() ? home : home + "/" + c.link;
  // When .claude is to be the link, writing settings first would create a real directory in its
  // place.
  bool settingsExist = c.link != ".claude";
  if (settingsExist) writeText(base.at("home/.claude/settings.json"), testing::claudeSettings);
  // For .quorvex/backup this makes a real .quorvex, so that the link is met one level further
  // down.
  fs::create_directories(fs::path(link).parent_path());
  fs::create_directory_symlink(base.at("elsewhere"), link);

  auto plan = prepare(home, testing::claudeRoute());
  if (c.failsAtPrepare) {
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), "refusing symlink: " + link);
  } else {
    ASSERT_TRUE(plan) << plan.error().text();
    // The qualified name keeps argument-dependent lookup on std::string from bringing in
    // std::apply.
    auto dir = settings::apply(home, *plan);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(), "refusing symlink: " + link);
  }
  if (settingsExist) {
    EXPECT_EQ(readText(base.at("home/.claude/settings.json")), testing::claudeSettings);
  }
  // An empty target shows that nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(base.at("elsewhere")));
}

// The first two links lie on the way to the settings file, which prepare has to read. The last two
// lie on the way to the backup, which is not touched until apply.
INSTANTIATE_TEST_SUITE_P(Cases, SymlinkTest,
                         ::testing::Values(linkCase{"Home", "", true},
                                           linkCase{"Claude", ".claude", true},
                                           linkCase{"Quorvex", ".quorvex", false},
                                           linkCase{"BackupRoot", ".quorvex/backup", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvex::settings
