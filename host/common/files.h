// File primitives for everything written under the home: the symbolic-link refusal, the atomic
// replacement of a file, whole-file reads within a size limit, and the owner of a descriptor.
// Every call that changes the disk goes through the seam of file_system.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::files {

// The path made absolute against the working directory and cleaned lexically ("." and ".."
// resolved, no trailing separator), as every check and comparison sees it.
result<std::filesystem::path> absolutePath(const std::string& path);

// Fails with "refusing symlink: <absolute path>" when the path itself or any existing parent
// up to the root is a symbolic link. Components that do not exist are passed over.
result<> safePath(const std::string& path);

// Creates dir and its missing ancestors with mode 0700; existing directories are kept as they are.
result<> makeDirectories(const std::filesystem::path& dir);

// Replaces path with bytes in one step: a private temporary ".quorvex-<random>" in the same
// directory is written, flushed to storage and renamed onto the target; the directory is then
// flushed too. Missing directories are created with mode 0700; the file gets mode (0600 unless
// said), before it is renamed into place. On a failure the target is as it was and no temporary
// is left behind.
result<> atomicWrite(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// A temporary of ours older than this was left by a writer that was killed before its rename.
constexpr std::chrono::seconds staleTemporaryAge{60};

// Removes the stale temporaries of ours from dir: regular files owned by this user, named
// ".quorvex-<writer's pid>-<digits>" (or ".quorvex-<digits>", as older versions named them), last
// changed more than olderThan ago or, whatever their age, whose writing process no longer
// exists. They may hold a whole settings file, credentials included. Failures are ignored.
void sweepStaleTemporaries(const std::filesystem::path& dir,
                           std::chrono::seconds olderThan = staleTemporaryAge);

// Gives an existing file the mode, refusing a symbolic link in its place.
result<> setMode(const std::string& path, mode_t mode);

// Flushes a directory's entries to stable storage, so that a file created or renamed in it
// survives a power loss.
result<> syncDirectory(const std::filesystem::path& dir);

// The largest file read whole; anything larger is refused by its size before any memory is
// reserved for it.
constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

struct fileContent {
  std::string bytes;
  bool exists = false;
};

// Reads a whole file after safePath, refusing a link at the last moment too. A missing file
// is no error: exists is false. A file larger than limit bytes fails with
// "read <path>: larger than <limit> bytes".
result<fileContent> readFile(const std::string& path, std::size_t limit = maxFileBytes);

// Owns one open descriptor and closes it when it goes.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
  descriptor& operator=(descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

}  // namespace quorvex::files
