#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/common/files.h"

namespace quorvex::files {

result<> setMode(const std::string& path, mode_t mode) {
  // Through a descriptor opened without following a link, so that the mode lands on the file
  // that was checked and never on what a link points to.
  descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return fail(systemError("chmod " + path, errno == ELOOP ? EPERM : errno));
  if (::fchmod(file.get(), mode) != 0) return fail(systemError("chmod " + path, errno));
  return {};
}

}  // namespace quorvex::files
