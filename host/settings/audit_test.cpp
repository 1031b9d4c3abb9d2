#include "host/settings/audit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "host/settings/backup.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using testing::lines;
using testing::modeOf;
using testing::readText;
using testing::tempHome;
using testing::writeText;
namespace fs = std::filesystem;

TEST(Audit, FirstApplyCreatesTheLog) {
  tempHome home;
  auto plan = prepare(home.path(), testing::claudeRoute());
  ASSERT_TRUE(plan);
  auto dir = settings::apply(home.path(), *plan);
  ASSERT_TRUE(dir) << dir.error().text();
  std::string log = home.at(".quorvex/audit.jsonl");
  EXPECT_EQ(modeOf(log), 0600u);
  EXPECT_EQ(modeOf(home.at(".quorvex")), 0700u);
  std::string text = readText(log);
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"(\{"event":"applied","profile":"daily","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}\n)")))
      << text;
}

TEST(Audit, AppendsWholeLinesAndEscapes) {
  tempHome home;
  audit(home.path(), "applied", "a<b");
  audit(home.path(), "restored", "");
  auto log = lines(home.at(".quorvex/audit.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with(R"({"event":"applied","profile":"a\u003cb","time":")"));
  EXPECT_TRUE(log[1].starts_with(R"({"event":"restored","profile":"","time":")"));
}

TEST(Audit, LinkedLogIsLeftAloneAndApplySucceeds) {
  tempHome home;
  writeText(home.at("target.txt"), "keep\n");
  fs::create_directories(home.at(".quorvex"));
  fs::create_symlink(home.at("target.txt"), home.at(".quorvex/audit.jsonl"));
  auto plan = prepare(home.path(), testing::claudeRoute());
  ASSERT_TRUE(plan);
  auto dir = settings::apply(home.path(), *plan);
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(readText(home.at("target.txt")), "keep\n");
  EXPECT_TRUE(restore(home.path(), *dir));
  EXPECT_EQ(readText(home.at("target.txt")), "keep\n");
}

TEST(Audit, UnwritableLogIsSilent) {
  tempHome home;
  fs::create_directories(home.at(".quorvex/audit.jsonl"));  // a directory cannot be opened
  audit(home.path(), "applied", "p");
  EXPECT_TRUE(fs::is_directory(home.at(".quorvex/audit.jsonl")));
}

// A FIFO in the log's place is neither written nor waited on, with or without a reader. The
// logging runs in a child that an alarm ends, so a stall fails the case instead of hanging it.
class AuditFifoTest : public ::testing::TestWithParam<bool> {};

TEST_P(AuditFifoTest, IsLeftAlone) {
  tempHome home;
  std::string log = home.at(".quorvex/audit.jsonl");
  fs::create_directories(home.at(".quorvex"));
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  int reader = GetParam() ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    audit(home.path(), "applied", "p");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "audit stalled";
  if (reader >= 0) {
    char buffer[256];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "a line went into the FIFO";
    ::close(reader);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AuditFifoTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reader" : "NoReader"; });

}  // namespace
}  // namespace quorvex::settings
