/*
 * Forwards each file call to the system through a replaceable object, found through one
 * process-wide atomic pointer that scopes swap and restore.
 */
#include "host/common/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace quorvex::files {
namespace {

fileSystem realCalls;
// Not owned: an installed object must outlive its scope.
std::atomic<fileSystem*> installed{&realCalls};

}  // namespace

// Without the leading ::, the name would find this member and recurse.
int fileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t fileSystem::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int fileSystem::fsync(int fd) { return ::fsync(fd); }
int fileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int fileSystem::close(int fd) { return ::close(fd); }
int fileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }
int fileSystem::unlink(const char* path) { return ::unlink(path); }
int fileSystem::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

fileSystem& current() { return *installed.load(); }

scopedFileSystem::scopedFileSystem(fileSystem& fs) : previous_(installed.exchange(&fs)) {}
// Scopes must end in reverse order: ending an outer one first would leave its object reinstalled
// by the inner one.
scopedFileSystem::~scopedFileSystem() { installed.store(previous_); }

}  // namespace quorvex::files
