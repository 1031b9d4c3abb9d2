#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "host/common/file_system.h"
#include "host/common/files.h"

namespace quorvex::files {
namespace {

namespace fs = std::filesystem;

// As many names as a temporary-file helper tries before it gives up on collisions.
constexpr int temporaryAttempts = 10000;
constexpr std::string_view temporaryPrefix = ".quorvex-";

std::string randomDecimal() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::to_string(generator());
}

// ".quorvex-<writer's pid>-<random>": a temporary names its writer, so that one left by a
// writer that has died can go at once, whatever its age.
std::string temporaryLeaf() {
  return std::string(temporaryPrefix) + std::to_string(::getpid()) + "-" + randomDecimal();
}

struct temporary {
  int fd = -1;
  fs::path name;
};

result<temporary> createTemporary(const fs::path& dir) {
  for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
    fs::path name = dir / temporaryLeaf();
    int fd = current().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return temporary{fd, std::move(name)};
    if (errno != EEXIST) return fail(systemError("open " + name.string(), errno));
  }
  return fail("open " + (dir / ".quorvex-*").string() + ": no free temporary name");
}

result<> writeAll(int fd, std::string_view bytes, const fs::path& name) {
  while (!bytes.empty()) {
    ssize_t n = current().write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("write " + name.string(), errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Steps 4 to 6: mode, content, flush, close. The descriptor is closed whatever happens.
result<> fillTemporary(temporary& tmp, std::string_view bytes, mode_t mode) {
  fileSystem& calls = current();
  result<> outcome;
  if (calls.fchmod(tmp.fd, mode) != 0) {
    outcome = fail(systemError("chmod " + tmp.name.string(), errno));
  } else if (outcome = writeAll(tmp.fd, bytes, tmp.name); outcome && calls.fsync(tmp.fd) != 0) {
    outcome = fail(systemError("sync " + tmp.name.string(), errno));
  }
  if (calls.close(tmp.fd) != 0 && outcome)
    outcome = fail(systemError("close " + tmp.name.string(), errno));
  tmp.fd = -1;
  return outcome;
}

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// What a temporary's name says of its writer.
struct temporaryWriter {
  bool ours = false;         // a name that a writer of ours gives
  std::optional<pid_t> pid;  // the writer's process, in names that carry it
};

temporaryWriter writerOf(std::string_view name) {
  if (!name.starts_with(temporaryPrefix)) return {};
  std::string_view rest = name.substr(temporaryPrefix.size());
  // Names of older versions: ".quorvex-<random>".
  if (allDigits(rest)) return {.ours = true, .pid = std::nullopt};
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) ||
      !allDigits(rest.substr(dash + 1)) || dash > 9) {
    return {};
  }
  return {.ours = true, .pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))))};
}

// Whether no process of that number exists: its temporaries can have no writer left.
bool writerGone(const std::optional<pid_t>& pid) {
  if (!pid || *pid <= 0 || *pid == ::getpid()) return false;
  return ::kill(*pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void sweepStaleTemporaries(const fs::path& dir, std::chrono::seconds olderThan) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const std::time_t cutoff = std::time(nullptr) - olderThan.count();
  while (const dirent* entry = ::readdir(listing)) {
    temporaryWriter writer = writerOf(entry->d_name);
    if (!writer.ours) continue;
    // Only a plain file of ours that no writer can still be filling: a writer renames or
    // removes its temporary within moments, so an old one is left over from a killed process,
    // as is one whose writer is no longer there at all.
    struct stat st;
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (st.st_mtime > cutoff && !writerGone(writer.pid)) continue;
    current().unlink((dir / entry->d_name).c_str());
  }
  ::closedir(listing);
}

result<> syncDirectory(const fs::path& dir) {
  fileSystem& calls = current();
  int fd = calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fail(systemError("open " + dir.string(), errno));
  result<> outcome;
  if (calls.fsync(fd) != 0) outcome = fail(systemError("sync " + dir.string(), errno));
  calls.close(fd);
  return outcome;
}

result<> makeDirectories(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError("mkdir " + dir.string(), ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto ok = makeDirectories(dir.parent_path()); !ok) return ok;
  }
  if (current().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(systemError("mkdir " + dir.string(), errno));
  }
  return {};
}

result<> atomicWrite(const std::string& path, std::string_view bytes, mode_t mode) {
  if (auto ok = safePath(path); !ok) return ok;
  auto target = absolutePath(path);
  if (!target) return std::unexpected(target.error());
  fs::path dir = target->parent_path();
  if (auto ok = makeDirectories(dir); !ok) return ok;
  sweepStaleTemporaries(dir);
  auto tmp = createTemporary(dir);
  if (!tmp) return std::unexpected(tmp.error());
  result<> outcome = fillTemporary(*tmp, bytes, mode);
  if (outcome && current().rename(tmp->name.c_str(), target->c_str()) != 0) {
    outcome = fail(systemError("rename " + tmp->name.string() + " " + target->string(), errno));
  }
  if (!outcome) {
    current().unlink(tmp->name.c_str());
    return outcome;
  }
  // The rename is durable only once the directory entry itself reaches storage. The target has
  // already been replaced when this runs, so a failure here is not reported as a failed write.
  (void)syncDirectory(dir);
  return {};
}

}  // namespace quorvex::files
