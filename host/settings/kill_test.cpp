// Kills a writer with SIGKILL at random moments and checks that every settings file is wholly
// old or wholly new afterwards, and that completed writes leave no temporary behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <set>

#include "host/settings/backup.h"
#include "host/settings/files.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using testing::readText;
using testing::strays;
using testing::tempHome;
using testing::writeText;
namespace fs = std::filesystem;

constexpr int kills = 40;
// Keeps the test to a few seconds on a slow disk, where a round can take far longer.
constexpr std::chrono::microseconds maxKillDelay{25000};
constexpr int strayFound = 3;
constexpr int operationFailed = 4;

// Runs body in a loop in a child process and kills it after a random share of up to two
// rounds of body (at most maxKillDelay); returns the child's wait status.
int killDuringLoop(const std::function<int()>& body, std::chrono::microseconds round,
                   std::mt19937& random) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      if (int code = body(); code != 0) ::_exit(code);
    }
  }
  std::uniform_int_distribution<long> delay(0, std::min(2 * round, maxKillDelay).count());
  ::usleep(static_cast<useconds_t>(delay(random)));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::chrono::microseconds timed(const std::function<int()>& body) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(body(), 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start) +
         std::chrono::microseconds(100);
}

void removeStrays(const std::string& dir) {
  for (const std::string& name : strays(dir)) fs::remove(dir + "/" + name);
}

TEST(KillTest, AtomicWriteIsAllOrNothing) {
  tempHome home;
  std::string target = home.at("dir/settings.json");
  const std::string a(256 * 1024, 'a');
  const std::string b = std::string(300 * 1024, 'b') + "\n";
  writeText(target, a);
  bool writeB = true;
  auto body = [&]() -> int {
    if (!atomicWrite(target, writeB ? b : a)) return operationFailed;
    writeB = !writeB;
    return strays(home.at("dir")).empty() ? 0 : strayFound;
  };
  auto round = timed(body);
  std::mt19937 random(std::random_device{}());
  for (int i = 0; i < kills; ++i) {
    int status = killDuringLoop(body, round, random);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    std::string now = readText(target);
    ASSERT_TRUE(now == a || now == b) << "torn file of " << now.size() << " bytes";
    removeStrays(home.at("dir"));
  }
}

TEST(KillTest, ApplyAndRestoreAreAllOrNothing) {
  tempHome home;
  std::string file = home.at(".codex/config.toml");
  writeText(file, testing::codexConfig);
  auto plan = prepare(home.path(), testing::codexRoute());
  ASSERT_TRUE(plan);
  const std::set<std::string> versions{testing::codexConfig, plan->After};
  auto body = [&]() -> int {
    auto p = prepare(home.path(), testing::codexRoute());
    if (!p) return operationFailed;
    auto dir = settings::apply(home.path(), *p);
    if (!dir || !strays(home.at(".codex")).empty() || !strays(*dir).empty()) {
      return dir ? strayFound : operationFailed;
    }
    if (!restore(home.path(), *dir)) return operationFailed;
    return strays(home.at(".codex")).empty() && strays(*dir).empty() ? 0 : strayFound;
  };
  auto round = timed(body);
  std::mt19937 random(std::random_device{}());
  for (int i = 0; i < kills; ++i) {
    int status = killDuringLoop(body, round, random);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    ASSERT_TRUE(versions.contains(readText(file))) << readText(file);
    removeStrays(home.at(".codex"));
    for (const auto& entry : fs::directory_iterator(home.at(".quorvex/backup"))) {
      removeStrays(entry.path().string());
    }
  }
  // Every record that exists is whole, and every kept original is one of the two versions.
  for (const auto& entry : fs::directory_iterator(home.at(".quorvex/backup"))) {
    std::string dir = entry.path().string();
    if (fs::exists(dir + "/transaction.json")) {
      EXPECT_TRUE(readTransaction(dir)) << dir;
    }
    if (fs::exists(dir + "/original")) {
      EXPECT_TRUE(versions.contains(readText(dir + "/original"))) << dir;
    }
  }
}

}  // namespace
}  // namespace quorvex::settings
