// Linux: inotify reports every close of the slave device node.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "dev/emulator/close_watch.h"

namespace quorvex::emulator {

result<std::unique_ptr<closeWatch>> closeWatch::watch(const std::string& path) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(systemError("inotify", errno));
  if (inotify_add_watch(fd, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    int saved = errno;
    ::close(fd);
    return fail(systemError(path, saved));
  }
  return std::unique_ptr<closeWatch>(new closeWatch(fd));
}

closeWatch::~closeWatch() { ::close(descriptor); }

bool closeWatch::takeCloses() {
  alignas(inotify_event) char events[4096];
  bool closed = false;
  // Only close events are watched, so any event read is one.
  while (::read(descriptor, events, sizeof events) > 0) closed = true;
  return closed;
}

}  // namespace quorvex::emulator
