/*
 * Checks which directory latestBackup picks as backups are applied, restored and surrounded by
 * decoys. The decoy tests make a real codex backup through applyRoute, then plant an entry with a
 * later name and expect it to be passed over, or chosen when its record is valid. record and
 * padded build the transaction text for those entries.
 */
#include <gtest/gtest.h>

#include "host/settings/backup.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using testing::tempHome;
using testing::writeText;
namespace fs = std::filesystem;

std::string applyRoute(const tempHome& home, Profile route) {
  auto plan = prepare(home.path(), route);
  EXPECT_TRUE(plan) << plan.error().text();
  auto dir = settings::apply(home.path(), *plan);
  EXPECT_TRUE(dir) << dir.error().text();
  return dir.value_or("");
}

TEST(LatestBackup, NewestUnrestoredFirst) {
  tempHome home;
  EXPECT_EQ(latestBackup(home.path(), ""), "");
  Profile first = testing::codexRoute();
  Profile second = first;
  second.Model = "gpt-5";
  std::string older = applyRoute(home, first);
  std::string claude = applyRoute(home, testing::claudeRoute());
  std::string newer = applyRoute(home, second);
  // latestBackup orders by name alone, so the expectations below hold only if a later apply gets a
  // greater name.
  ASSERT_LT(older, newer);
  EXPECT_EQ(latestBackup(home.path(), "codex"), newer);
  EXPECT_EQ(latestBackup(home.path(), "claude-code"), claude);
  EXPECT_EQ(latestBackup(home.path(), ""), newer);
  // Restores run newest first: this one puts back the settings that the first codex apply wrote,
  // which is the state the restore of older expects. The claude backup, made between the two, then
  // becomes the newest overall.
  ASSERT_TRUE(restore(home.path(), newer));
  EXPECT_EQ(latestBackup(home.path(), "codex"), older);
  EXPECT_EQ(latestBackup(home.path(), ""), claude);
  ASSERT_TRUE(restore(home.path(), older));
  EXPECT_EQ(latestBackup(home.path(), "codex"), "");
}

// Newer entries that must all be passed over in favour of the real backup.
struct skipCase {
  std::string name;
  std::string record;  // transaction.json of a newer directory ("" for none)
};

class LatestBackupSkipTest : public ::testing::TestWithParam<skipCase> {};

TEST_P(LatestBackupSkipTest, PassesOver) {
  tempHome home;
  std::string real = applyRoute(home, testing::codexRoute());
  // The year 2999 sorts this entry ahead of the real backup, so it is tried first.
  std::string newer = home.at(".quorvex/backup/29990101T000000.000000000Z");
  fs::create_directory(newer);
  if (!GetParam().record.empty()) writeText(newer + "/transaction.json", GetParam().record);
  EXPECT_EQ(latestBackup(home.path(), "codex"), real);
}

std::string record(const std::string& cli, const std::string& more = "") {
  return R"({"version": 1, "cli": ")" + cli + R"(", "restored": false)" + more + "}";
}

// A valid record padded with blanks to exactly size bytes.
std::string padded(std::size_t size) {
  std::string r = record("codex");
  // The blanks go before the closing brace, where JSON allows them. The codex record has 49 bytes,
  // so for size 65536 this joins 48 bytes, 65487 blanks and the brace.
  return r.substr(0, r.size() - 1) + std::string(size - r.size(), ' ') + "}";
}

// TooLarge is one byte over the size that RecordOfExactlyTheLimitCounts accepts, so the two
// together pin the limit from both sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatestBackupSkipTest,
    ::testing::Values(skipCase{"NoRecord", ""}, skipCase{"Undecodable", "{"},
                      skipCase{"Version2", R"({"version": 2, "cli": "codex"})"},
                      skipCase{"OtherCLI", record("gemini")},
                      skipCase{"OtherTool", record("claude-code")},
                      skipCase{"Restored", R"({"version": 1, "cli": "codex", "restored": true})"},
                      skipCase{"TooLarge", padded(65537)}),
    [](const auto& info) { return info.param.name; });

TEST(LatestBackup, RecordOfExactlyTheLimitCounts) {
  tempHome home;
  applyRoute(home, testing::codexRoute());
  std::string newer = home.at(".quorvex/backup/29990101T000000.000000000Z");
  writeText(newer + "/transaction.json", padded(65536));
  EXPECT_EQ(latestBackup(home.path(), "codex"), newer);
}

TEST(LatestBackup, PassesOverAHugeSparseRecord) {
  tempHome home;
  std::string real = applyRoute(home, testing::codexRoute());
  std::string newer = home.at(".quorvex/backup/29990101T000000.000000000Z");
  writeText(newer + "/transaction.json", record("codex"));
  // Extends the file to 1 TiB (1 << 40 bytes) with a hole, so its reported size is huge while it
  // takes hardly any disk space.
  ASSERT_EQ(::truncate((newer + "/transaction.json").c_str(), off_t{1} << 40), 0);
  EXPECT_EQ(latestBackup(home.path(), "codex"), real);
}

TEST(LatestBackup, PassesOverLinksAndFiles) {
  tempHome home;
  std::string real = applyRoute(home, testing::codexRoute());
  // The link leads to a valid unrestored backup, so being a link is the only reason to refuse it.
  fs::create_directory_symlink(real, home.at(".quorvex/backup/29990101T000000.000000000Z"));
  writeText(home.at(".quorvex/backup/29990101T000000.000000001Z"), record("codex"));
  EXPECT_EQ(latestBackup(home.path(), "codex"), real);
}

TEST(LatestBackup, LinkedRootGivesNothing) {
  tempHome home;
  std::string real = applyRoute(home, testing::codexRoute());
  fs::rename(home.at(".quorvex/backup"), home.at("moved"));
  // The moved backup is still intact behind the link; the root itself is what must be refused.
  fs::create_directory_symlink(home.at("moved"), home.at(".quorvex/backup"));
  EXPECT_EQ(latestBackup(home.path(), "codex"), "");
}

}  // namespace
}  // namespace quorvex::settings
