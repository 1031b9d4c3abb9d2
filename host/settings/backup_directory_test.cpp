#include "host/settings/backup_directory.h"

#include <gtest/gtest.h>

#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using namespace std::chrono;
using testing::modeOf;
using testing::tempHome;
using testing::writeText;
namespace fs = std::filesystem;

backupTime at(int seconds, long nanos) {
  return backupTime(duration_cast<nanoseconds>(sys_days(2025y / 10 / 14).time_since_epoch()) +
                    hours(9) + minutes(30) + std::chrono::seconds(seconds) + nanoseconds(nanos));
}

struct nameCase {
  std::string name;
  backupTime when;
  std::string want;
};

class BackupNameTest : public ::testing::TestWithParam<nameCase> {};

TEST_P(BackupNameTest, FixedWidthUTC) {
  EXPECT_EQ(backupName(GetParam().when), GetParam().want);
  EXPECT_EQ(GetParam().want.size(), 26u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupNameTest,
    ::testing::Values(nameCase{"Example", at(15, 123456789), "20251014T093015.123456789Z"},
                      nameCase{"WholeSecond", at(0, 0), "20251014T093000.000000000Z"},
                      nameCase{"SmallFraction", at(59, 7), "20251014T093059.000000007Z"}),
    [](const auto& info) { return info.param.name; });

TEST(CreateBackupDirectory, ClashMovesOnAndKeepsTheEarlierBackup) {
  tempHome home;
  auto first = createBackupDirectory(home.path(), at(15, 999999999));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->filename(), "20251014T093015.999999999Z");
  writeText(first->string() + "/original", "earlier");
  auto second = createBackupDirectory(home.path(), at(15, 999999999));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->filename(), "20251014T093016.000000000Z");
  EXPECT_TRUE(fs::is_empty(*second));
  EXPECT_EQ(testing::readText(first->string() + "/original"), "earlier");
  EXPECT_EQ(modeOf(second->string()), 0700u);
}

}  // namespace
}  // namespace quorvex::settings
