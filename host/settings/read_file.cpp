/*
 * Reads a whole file in chunks, refusing symlinks and, if asked, content over a limit. A file that
 * does not exist is a success with exists false, which callers must tell apart from an empty file;
 * other failures return an error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {

result<fileContent> readFile(const std::string& path, std::size_t limit) {
  if (auto ok = safePath(path); !ok) return std::unexpected(ok.error());
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());
  // O_NOFOLLOW closes the gap between the check and the open for the last component.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return fileContent{};
  // With O_NOFOLLOW, open reports a link in the last component as ELOOP.
  if (fd < 0 && errno == ELOOP) return fail("refusing symlink: " + abs->string());
  if (fd < 0) return fail(systemError("open " + path, errno));
  fileContent content{.bytes = {}, .exists = true};
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    content.bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read error is saved first.
      int e = errno;
      ::close(fd);
      return fail(systemError("read " + path, e));
    }
    if (n == 0) break;
    content.bytes.append(buffer, static_cast<std::size_t>(n));
    // A limit of 0 means no limit. Content of exactly limit bytes still passes.
    if (limit > 0 && content.bytes.size() > limit) {
      ::close(fd);
      return fail("read " + path + ": larger than " + std::to_string(limit) + " bytes");
    }
  }
  ::close(fd);
  return content;
}

}  // namespace quorvex::settings
