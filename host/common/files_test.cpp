/*
 * Checks safePath, atomicWrite and readFile by what they leave on a real file system and by the
 * text of their errors. Tests build files and links under a temporary home, make the call, then
 * look at contents, modes and leftover temporaries. One test puts in a file system that fails a
 * chosen call, and another forks a child to get the id of a process that has ended. The working
 * directory belongs to the whole process, so the test that changes it restores it before
 * asserting.
 */
#include "host/common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "host/common/test_file_system.h"
#include "host/common/test_files.h"

namespace quorvex::files {
namespace {

using testing::modeOf;
using testing::readText;
using testing::strays;
using testing::tempHome;
using testing::writeText;
namespace fs = std::filesystem;

struct safeCase {
  // Becomes the last part of the test's name, so gtest needs it unique and free of blanks and
  // punctuation.
  std::string name;
  std::string link;    // made a symbolic link to "real" (empty: none)
  std::string target;  // the path checked
  // A refused case needs a link as well, since the expected error is built from it.
  bool refused;
};

class SafePathTest : public ::testing::TestWithParam<safeCase> {};

TEST_P(SafePathTest, RefusesLinksAnywhereOnThePath) {
  tempHome home;
  fs::create_directories(home.at("real/sub"));
  writeText(home.at("real/sub/file"), "x");
  const safeCase& c = GetParam();
  if (!c.link.empty()) {
    // The link's own directory, "a" for "a/link", has to exist before the link can be made in it.
    fs::create_directories(fs::path(home.at(c.link)).parent_path());
    fs::create_symlink(home.at("real"), home.at(c.link));
  }
  auto got = safePath(home.at(c.target));
  if (!c.refused) {
    EXPECT_TRUE(got) << got.error().text();
    return;
  }
  ASSERT_FALSE(got);
  // The error names the link, not the path asked for: checking "a/link/sub/file" must report
  // "a/link".
  EXPECT_EQ(got.error().text(), "refusing symlink: " + home.at(c.link));
}

// Missing components alone are no reason to refuse, since a write may be about to create them, but
// a link above a missing component still is. ".." on a path without links passes too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafePathTest,
    ::testing::Values(safeCase{"Plain", "", "real/sub/file", false},
                      safeCase{"MissingComponentsPassed", "", "real/none/deeper/file", false},
                      safeCase{"LinkItself", "a/link", "a/link", true},
                      safeCase{"LinkParent", "a/link", "a/link/sub/file", true},
                      safeCase{"LinkAboveMissing", "a/link", "a/link/none/file", true},
                      safeCase{"RelativeDots", "", "real/sub/../sub/file", false}),
    [](const auto& info) { return info.param.name; });

TEST(SafePath, RelativePathsAreMadeAbsolute) {
  tempHome home;
  // The link dangles because "nowhere" is not created, so the refusal must come from examining the
  // link itself and not what it leads to.
  fs::create_symlink(home.at("nowhere"), home.at("link"));
  auto cwd = fs::current_path();
  fs::current_path(home.path());
  auto got = safePath("link/file");
  // Restored before the assertions: a failed ASSERT leaves the test at once, and later tests would
  // then run from a removed or foreign directory.
  fs::current_path(cwd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "refusing symlink: " + home.at("link"));
}

// Both missing levels must come out as 0700, not just the innermost one.
TEST(AtomicWrite, CreatesPrivateDirectoriesAndFile) {
  tempHome home;
  ASSERT_TRUE(atomicWrite(home.at("a/b/file"), "content"));
  EXPECT_EQ(readText(home.at("a/b/file")), "content");
  EXPECT_EQ(modeOf(home.at("a")), 0700u);
  EXPECT_EQ(modeOf(home.at("a/b")), 0700u);
  EXPECT_EQ(modeOf(home.at("a/b/file")), 0600u);
}

TEST(AtomicWrite, ReplacesAndTightensModeWithoutLeftovers) {
  tempHome home;
  // Starts at 0644 to show that the new file does not inherit the mode of the one it replaces.
  writeText(home.at("settings.json"), "old", 0644);
  ASSERT_TRUE(atomicWrite(home.at("settings.json"), "new"));
  EXPECT_EQ(readText(home.at("settings.json")), "new");
  EXPECT_EQ(modeOf(home.at("settings.json")), 0600u);
  EXPECT_TRUE(strays(home.path()).empty());
}

TEST(AtomicWrite, WritesEmptyAndLargeContent) {
  tempHome home;
  ASSERT_TRUE(atomicWrite(home.at("empty"), ""));
  EXPECT_EQ(readText(home.at("empty")), "");
  // 3145745 bytes: large enough to need care with partial writes, and 17 past a round size so that
  // a lost tail would show.
  std::string large(3 * 1024 * 1024 + 17, 'x');
  ASSERT_TRUE(atomicWrite(home.at("large"), large));
  EXPECT_EQ(readText(home.at("large")), large);
}

TEST(AtomicWrite, RefusesALinkedParentAndCreatesNothing) {
  tempHome home;
  // The link leads to a real, writable directory, so a write that followed it would succeed and
  // leave real/settings.json behind.
  fs::create_directory(home.at("real"));
  fs::create_directory_symlink(home.at("real"), home.at(".claude"));
  auto got = atomicWrite(home.at(".claude/settings.json"), "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "refusing symlink: " + home.at(".claude"));
  EXPECT_FALSE(fs::exists(home.at("real/settings.json")));
}

TEST(AtomicWrite, FailedRenameLeavesTargetAndNoTemporary) {
  tempHome home;
  // A file cannot be renamed over a directory, so this write gets as far as its last step before
  // it fails.
  fs::create_directories(home.at("target/inner"));
  auto got = atomicWrite(home.at("target"), "x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("rename ")) << got.error().text();
  EXPECT_TRUE(fs::is_directory(home.at("target/inner")));
  EXPECT_TRUE(strays(home.path()).empty());
}

// Each call of a write as a failing one: the error names the step, the target keeps its old
// bytes, and no temporary stays behind.
TEST(AtomicWrite, AFailingStepLeavesTheTargetAsItWas) {
  struct {
    // Position of the failing call, counted from 0. The table mirrors the order of steps in
    // atomicWrite, so adding or moving a step there shifts these numbers.
    int call;
    std::string prefix;
  } cases[] = {{0, "open "}, {1, "chmod "}, {2, "write "},
               {3, "sync "}, {4, "close "}, {5, "rename "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    tempHome home;
    writeText(home.at("settings.json"), "old");
    testing::faultyFileSystem faults;
    faults.inject(testing::faultyFileSystem::fault::failOne, c.call, EACCES);
    // Declared outside the block so that the result outlives the seam, which covers the write
    // alone and not the checks after it.
    result<> got;
    {
      scopedFileSystem seam(faults);
      got = atomicWrite(home.at("settings.json"), "new");
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with(c.prefix)) << got.error().text();
    EXPECT_EQ(readText(home.at("settings.json")), "old");
    EXPECT_TRUE(strays(home.path()).empty());
  }
}

// A killed writer's temporary holds a whole settings file; the next write into the directory
// removes it once it is old enough, and touches nothing that is not exactly ours.
TEST(AtomicWrite, SweepsStaleTemporariesOfOursOnly) {
  tempHome home;
  // Sets both times back. AT_SYMLINK_NOFOLLOW ages a link itself, which .quorvex-999 needs because
  // its target does not exist.
  auto age = [&](const std::string& name, std::time_t seconds) {
    const timespec when[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, home.at(name).c_str(), when, AT_SYMLINK_NOFOLLOW);
  };
  // Twice the limit, so that the seconds the test takes cannot matter.
  const std::time_t stale = 2 * staleTemporaryAge.count();
  writeText(home.at(".quorvex-123"), "KEY");
  age(".quorvex-123", stale);
  writeText(home.at(".quorvex-456"), "fresh");  // a writer may still be filling it
  writeText(home.at(".quorvex-12a"), "not our pattern");
  age(".quorvex-12a", stale);
  writeText(home.at(".quorvex-"), "no digits");
  age(".quorvex-", stale);
  // The name fits and the age is past the limit, but neither a directory nor a link is a temporary
  // file of ours, so both stay.
  fs::create_directory(home.at(".quorvex-789"));
  age(".quorvex-789", stale);
  fs::create_symlink(home.at("elsewhere"), home.at(".quorvex-999"));
  age(".quorvex-999", stale);
  // Fresh ones that name their writer: gone with a writer that has ended, kept while it lives.
  const pid_t ended = ::fork();
  // _exit skips the exit handlers and stream buffers copied from the test process, which would
  // otherwise run or be written twice.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  // Reaping the child matters: until then its id still belongs to a zombie and would look like a
  // living process.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string ofEnded = ".quorvex-" + std::to_string(ended) + "-1";
  const std::string ofOurs = ".quorvex-" + std::to_string(::getpid()) + "-2";
  // The parent is alive but is not the writer, so a file is kept for any living process and not
  // just for our own id.
  const std::string ofParent = ".quorvex-" + std::to_string(::getppid()) + "-3";
  for (const std::string& name : {ofEnded, ofOurs, ofParent}) writeText(home.at(name), "KEY");
  writeText(home.at(".quorvex-" + std::to_string(ended) + "-"), "not our pattern");
  ASSERT_TRUE(atomicWrite(home.at("settings.json"), "new"));
  std::vector<std::string> left = strays(home.path());
  std::sort(left.begin(), left.end());
  // Gone are .quorvex-123, by age, and the ended child's file, by its writer. Both lists are
  // sorted because directory order is not fixed and process ids vary.
  std::vector<std::string> kept = {".quorvex-",    ".quorvex-" + std::to_string(ended) + "-",
                                   ".quorvex-12a", ".quorvex-456",
                                   ".quorvex-789", ".quorvex-999",
                                   ofOurs,         ofParent};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
}

TEST(ReadFile, MissingLimitAndLink) {
  tempHome home;
  // A missing file is a success with exists false, not an error.
  auto missing = readFile(home.at("none"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);
  writeText(home.at("f"), std::string(10, 'x'));
  // The limit is inclusive: ten bytes pass at 10 and fail at 9.
  EXPECT_TRUE(readFile(home.at("f"), 10));
  EXPECT_FALSE(readFile(home.at("f"), 9));
  fs::create_symlink(home.at("f"), home.at("l"));
  auto linked = readFile(home.at("l"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "refusing symlink: " + home.at("l"));
}

// A sparse terabyte costs no disk, but reading or reserving it would exhaust memory.
TEST(ReadFile, LimitRefusesAHugeFileWithoutReadingIt) {
  tempHome home;
  std::string path = home.at("huge");
  writeText(path, "");
  ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
  auto got = readFile(path, 65536);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read " + path + ": larger than 65536 bytes");
  auto byDefault = readFile(path);
  ASSERT_FALSE(byDefault);
  EXPECT_EQ(byDefault.error().text(), "read " + path + ": larger than 16777216 bytes");
}

TEST(ReadFile, RefusesWhatIsNotAFile) {
  tempHome home;
  fs::create_directory(home.at("dir"));
  auto dir = readFile(home.at("dir"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "read " + home.at("dir") + ": Is a directory");
  // Opening a FIFO for reading normally blocks until a writer opens it, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(home.at("fifo").c_str(), 0600), 0);
  auto fifo = readFile(home.at("fifo"));  // must not wait for a writer
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "read " + home.at("fifo") + ": Invalid argument");
}

}  // namespace
}  // namespace quorvex::files
