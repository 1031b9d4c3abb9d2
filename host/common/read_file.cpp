#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/common/files.h"

namespace quorvex::files {
namespace {

std::unexpected<error> tooLarge(const std::string& path, std::size_t limit) {
  return fail("read " + path + ": larger than " + std::to_string(limit) + " bytes");
}

// The file may still grow while it is read, so the limit is kept here too.
result<> readAll(int fd, const std::string& path, std::size_t limit, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read " + path, errno));
    if (n == 0) return {};
    out.append(buffer, static_cast<std::size_t>(n));
    if (limit > 0 && out.size() > limit) return tooLarge(path, limit);
  }
}

}  // namespace

void descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

result<fileContent> readFile(const std::string& path, std::size_t limit) {
  if (auto ok = safePath(path); !ok) return std::unexpected(ok.error());
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());
  // O_NOFOLLOW closes the gap between the check and the open for the last component;
  // O_NONBLOCK keeps a FIFO in the file's place from stalling the open.
  descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 && errno == ENOENT) return fileContent{};
  if (file.get() < 0 && errno == ELOOP) return fail("refusing symlink: " + abs->string());
  if (file.get() < 0) return fail(systemError("open " + path, errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(systemError("stat " + path, errno));
  // Only regular files hold settings or records; a device or socket in their place is refused.
  if (!S_ISREG(st.st_mode))
    return fail(systemError("read " + path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  auto size = static_cast<std::size_t>(st.st_size);
  // Checked before reserving: a huge sparse file would otherwise exhaust memory up front.
  if (limit > 0 && size > limit) return tooLarge(path, limit);
  fileContent content{.bytes = {}, .exists = true};
  content.bytes.reserve(size);
  if (auto ok = readAll(file.get(), path, limit, content.bytes); !ok)
    return std::unexpected(ok.error());
  return content;
}

}  // namespace quorvex::files
