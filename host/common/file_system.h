// The file-system calls that change files on disk, behind one seam so that a test can make any
// of them fail, or stop every call after a chosen one as a crash would.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace quorvex::files {

// Each member behaves as the POSIX call of the same name: -1 with errno set on failure.
class fileSystem {
 public:
  virtual ~fileSystem() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int fchmod(int fd, mode_t mode);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
};

// The seam every writer goes through: the real calls unless a test installed its own.
fileSystem& current();

// Installs fs for as long as the object lives; the previous seam comes back after it.
class scopedFileSystem {
 public:
  explicit scopedFileSystem(fileSystem& fs);
  ~scopedFileSystem();
  scopedFileSystem(const scopedFileSystem&) = delete;
  scopedFileSystem& operator=(const scopedFileSystem&) = delete;

 private:
  fileSystem* previous_;
};

}  // namespace quorvex::files
