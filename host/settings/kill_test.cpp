// Kills a writer with SIGKILL at random moments and checks that every settings file is wholly
// old or wholly new afterwards, and that completed writes leave no temporary behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "host/common/test_file_system.h"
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
  // A random point of the loop, wherever it has got to: that is where the kill must land.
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
    if (!files::atomicWrite(target, writeB ? b : a)) return operationFailed;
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

// Every call that apply and restore make to change the disk, as a crash point and as a failing
// call. At each: the settings file is wholly old or wholly new, a later restore (time having
// passed) brings the old file back, and the credential is nowhere but in the settings file and
// the backup root.
class KillPointTest : public ::testing::TestWithParam<const char*> {};

using files::testing::faultyFileSystem;

// Ages the temporaries a crash left behind past the point where they count as stale.
void ageTemporaries(const std::string& home) {
  const timespec old[2] = {{std::time(nullptr) - 2 * files::staleTemporaryAge.count(), 0},
                           {std::time(nullptr) - 2 * files::staleTemporaryAge.count(), 0}};
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().filename().string().starts_with(".quorvex-"))
      ::utimensat(AT_FDCWD, entry.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
  }
}

// Files under home, outside the backup root and other than the settings file, holding secret.
std::vector<std::string> leaks(const std::string& home, const std::string& settingsFile,
                               const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    std::string path = entry.path().string();
    if (!entry.is_regular_file() || path == settingsFile ||
        path.starts_with(home + "/.quorvex/backup/"))
      continue;
    if (readText(path).find(secret) != std::string::npos) found.push_back(path);
  }
  return found;
}

struct killRun {
  int calls = 0;
  std::string outcome;
};

killRun applyAndRestore(const std::string& home, const Plan& plan, faultyFileSystem& faults) {
  files::scopedFileSystem seam(faults);
  auto dir = settings::apply(home, plan);
  if (!dir) return {faults.calls(), "apply: " + dir.error().text()};
  auto undone = restore(home, *dir);
  return {faults.calls(), undone ? "ok" : "restore: " + undone.error().text()};
}

TEST_P(KillPointTest, EveryWriteAndRenameOfApplyAndRestore) {
  const std::string tool = GetParam();
  Profile route = tool == "codex" ? testing::codexRoute() : testing::claudeRoute();
  const std::string original = tool == "codex" ? testing::codexConfig : testing::claudeSettings;
  const std::string target(settingsTarget(*parseTool(tool)));
  int points = 0;
  {
    tempHome home;
    writeText(home.at(target), original);
    auto plan = prepare(home.path(), route);
    ASSERT_TRUE(plan);
    faultyFileSystem counting;
    killRun clean = applyAndRestore(home.path(), *plan, counting);
    ASSERT_EQ(clean.outcome, "ok");
    points = clean.calls;
  }
  ASSERT_GT(points, 10);
  for (auto kind : {faultyFileSystem::fault::crash, faultyFileSystem::fault::failOne}) {
    for (int at = 0; at < points; ++at) {
      SCOPED_TRACE(::testing::Message()
                   << (kind == faultyFileSystem::fault::crash ? "crash" : "fail") << " at call "
                   << at);
      tempHome home;
      const std::string file = home.at(target);
      writeText(file, original);
      auto plan = prepare(home.path(), route);
      ASSERT_TRUE(plan);
      faultyFileSystem faults;
      faults.inject(kind, at);
      killRun run = applyAndRestore(home.path(), *plan, faults);
      SCOPED_TRACE(faults.log()[static_cast<std::size_t>(at)] + " -> " + run.outcome);
      std::string now = readText(file);
      ASSERT_TRUE(now == original || now == plan->After) << now;
      ageTemporaries(home.path());
      std::string pending = latestBackup(home.path(), tool);
      if (!pending.empty()) {
        auto recovered = restore(home.path(), pending);
        ASSERT_TRUE(recovered) << recovered.error().text();
      }
      EXPECT_EQ(readText(file), original);
      EXPECT_EQ(leaks(home.path(), file, route.Key), std::vector<std::string>{});
    }
  }
  std::cout << "[ kill points ] " << tool << ": " << points << " calls, each as a crash and as a "
            << "failure\n";
}

INSTANTIATE_TEST_SUITE_P(Tools, KillPointTest, ::testing::Values("codex", "claude-code"),
                         [](const auto& info) {
                           return std::string(info.param) == "codex" ? "Codex" : "ClaudeCode";
                         });

}  // namespace
}  // namespace quorvex::settings
