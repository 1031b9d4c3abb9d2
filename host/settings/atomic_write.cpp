#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {
namespace {

namespace fs = std::filesystem;

// As many names as a temporary-file helper tries before it gives up on collisions.
constexpr int temporaryAttempts = 10000;

std::string randomDecimal() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::to_string(generator());
}

struct temporary {
  int fd = -1;
  fs::path name;
};

result<temporary> createTemporary(const fs::path& dir) {
  for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
    fs::path name = dir / (".quorvex-" + randomDecimal());
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return temporary{fd, std::move(name)};
    if (errno != EEXIST) return fail(systemError("open " + name.string(), errno));
  }
  return fail("open " + (dir / ".quorvex-*").string() + ": no free temporary name");
}

result<> writeAll(int fd, std::string_view bytes, const fs::path& name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("write " + name.string(), errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Steps 4 to 6: mode, content, flush, close. The descriptor is closed whatever happens.
result<> fillTemporary(temporary& tmp, std::string_view bytes) {
  result<> outcome;
  if (::fchmod(tmp.fd, 0600) != 0) {
    outcome = fail(systemError("chmod " + tmp.name.string(), errno));
  } else if (outcome = writeAll(tmp.fd, bytes, tmp.name); outcome && ::fsync(tmp.fd) != 0) {
    outcome = fail(systemError("sync " + tmp.name.string(), errno));
  }
  if (::close(tmp.fd) != 0 && outcome)
    outcome = fail(systemError("close " + tmp.name.string(), errno));
  tmp.fd = -1;
  return outcome;
}

// The rename is durable only once the directory entry itself reaches storage. The target has
// already been replaced when this runs, so a failure here is not reported as a failed write.
void syncDirectory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

result<> makeDirectories(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError("mkdir " + dir.string(), ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto ok = makeDirectories(dir.parent_path()); !ok) return ok;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(systemError("mkdir " + dir.string(), errno));
  }
  return {};
}

result<> atomicWrite(const std::string& path, std::string_view bytes) {
  if (auto ok = safePath(path); !ok) return ok;
  auto target = absolutePath(path);
  if (!target) return std::unexpected(target.error());
  fs::path dir = target->parent_path();
  if (auto ok = makeDirectories(dir); !ok) return ok;
  auto tmp = createTemporary(dir);
  if (!tmp) return std::unexpected(tmp.error());
  result<> outcome = fillTemporary(*tmp, bytes);
  if (outcome && ::rename(tmp->name.c_str(), target->c_str()) != 0) {
    outcome = fail(systemError("rename " + tmp->name.string() + " " + target->string(), errno));
  }
  if (!outcome) {
    ::unlink(tmp->name.c_str());
    return outcome;
  }
  syncDirectory(dir);
  return {};
}

}  // namespace quorvex::settings
