// A file-system seam for tests: it logs every call that changes the disk and can make one call
// fail, or stop every call from one point on as if the process had been killed there.
#pragma once

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/common/file_system.h"

namespace quorvex::files::testing {

class faultyFileSystem : public fileSystem {
 public:
  enum class fault { none, failOne, crash };

  // Call number `at` (counted from 0 over every call) fails with err; with crash, so does every
  // call after it, and none of them touches the disk.
  void inject(fault kind, int at, int err = EIO) {
    std::lock_guard lock(mu_);
    kind_ = kind;
    at_ = at;
    err_ = err;
  }

  int calls() const {
    std::lock_guard lock(mu_);
    return count_;
  }

  // "open <path>", "write <path>", "fsync <path>", ..., in call order.
  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }

  int open(const char* path, int flags, mode_t mode) override {
    if (refused("open", path)) return -1;
    int fd = fileSystem::open(path, flags, mode);
    std::lock_guard lock(mu_);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (refused("write", pathOf(fd))) return -1;
    return fileSystem::write(fd, data, size);
  }
  int fsync(int fd) override {
    if (refused("fsync", pathOf(fd))) return -1;
    return fileSystem::fsync(fd);
  }
  int fchmod(int fd, mode_t mode) override {
    if (refused("fchmod", pathOf(fd))) return -1;
    return fileSystem::fchmod(fd, mode);
  }
  // A descriptor is always released, also after a crash point: the test process lives on.
  int close(int fd) override {
    bool refuse = refused("close", pathOf(fd));
    int rc = fileSystem::close(fd);
    if (refuse) {
      errno = err_;
      return -1;
    }
    return rc;
  }
  int rename(const char* from, const char* to) override {
    if (refused("rename", std::string(from) + " " + to)) return -1;
    return fileSystem::rename(from, to);
  }
  int unlink(const char* path) override {
    if (refused("unlink", path)) return -1;
    return fileSystem::unlink(path);
  }
  int mkdir(const char* path, mode_t mode) override {
    if (refused("mkdir", path)) return -1;
    return fileSystem::mkdir(path, mode);
  }

 private:
  std::string pathOf(int fd) {
    std::lock_guard lock(mu_);
    auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }

  bool refused(const char* call, const std::string& what) {
    std::lock_guard lock(mu_);
    int n = count_++;
    log_.push_back(std::string(call) + " " + what);
    bool refuse = (kind_ == fault::failOne && n == at_) || (kind_ == fault::crash && n >= at_);
    if (refuse) errno = err_;
    return refuse;
  }

  mutable std::mutex mu_;
  fault kind_ = fault::none;
  int at_ = -1;
  int err_ = EIO;
  int count_ = 0;
  std::vector<std::string> log_;
  std::map<int, std::string> paths_;
};

}  // namespace quorvex::files::testing
