/*
 * Keeps a second console off the same home with an exclusive flock on one file, whose text tells
 * the loser who holds it. The order is open, then tryTake, then announce once the page's address
 * is known; a console that gets false from tryTake calls holder instead. The lock belongs to the
 * open descriptor, so the homeLock object must live as long as the console runs. The text is only
 * information: it may be missing or half written, and holder gives defaults for what it cannot
 * read.
 */
#include "host/runtime/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

namespace quorvex::runtime {
namespace {

constexpr const char* lockName = "console.lock";
constexpr std::size_t holderBytes = 256;  // a pid and a page address

// Refuses the empty string and signs, which from_chars alone would not do for a minus.
bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

result<homeLock> homeLock::open(const std::string& home) {
  std::filesystem::path dir = std::filesystem::path(home) / ".quorvex";
  std::string path = (dir / lockName).string();
  if (auto ok = files::safePath(path); !ok) return std::unexpected(ok.error());
  if (auto ok = files::makeDirectories(dir); !ok) return std::unexpected(ok.error());
  // Non-blocking, so that a FIFO planted here cannot hang the start.
  files::descriptor fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fail(systemError("open " + path, errno));
  struct stat st {};
  // Asks about the opened descriptor, not the path, so the file checked is the one that gets
  // locked.
  if (::fstat(fd.get(), &st) != 0) return fail(systemError("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  return homeLock(std::move(fd), std::move(path));
}

// A signal during flock only repeats the attempt. The pid is written after the lock is won, so a
// losing console never overwrites the holder's text.
result<bool> homeLock::tryTake() {
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail(systemError("lock " + path_, errno));
  }
  if (auto ok = record(std::to_string(::getpid()) + "\n"); !ok) return std::unexpected(ok.error());
  return true;
}

result<> homeLock::announce(const std::string& url) {
  return record(std::to_string(::getpid()) + "\n" + url + "\n");
}

result<> homeLock::record(const std::string& text) {
  // Emptied first, so a shorter text leaves no tail of a longer one. A reader that comes between
  // the two calls sees an empty file and reports pid 0.
  if (::ftruncate(fd_.get(), 0) != 0 ||
      ::pwrite(fd_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return fail(systemError("write " + path_, errno));
  }
  return {};
}

lockHolder homeLock::holder() const {
  char buf[holderBytes];
  ssize_t n = ::pread(fd_.get(), buf, sizeof buf, 0);
  lockHolder h;
  if (n <= 0) return h;
  std::string_view text(buf, static_cast<std::size_t>(n));
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return h;
  std::string_view pid = text.substr(0, end);
  // A number too large for long leaves pid at 0.
  if (allDigits(pid)) std::from_chars(pid.data(), pid.data() + pid.size(), h.pid);
  std::string_view rest = text.substr(end + 1);
  if (std::size_t line = rest.find('\n'); line != std::string_view::npos) {
    if (auto page = loopbackPage(std::string(rest.substr(0, line)))) h.url = *page;
  }
  return h;
}

std::optional<std::string> loopbackPage(const std::string& text) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view port = std::string_view(text).substr(prefix.size());
  int value = 0;
  // allDigits comes first: it rules out an empty port, which makes port[0] valid. Five digits are
  // at most 99999, so value cannot overflow; 08080 is refused here and 65536 below. A path after
  // the port fails as well, since a slash is no digit.
  if (!allDigits(port) || port.size() > 5 || port[0] == '0') return std::nullopt;
  std::from_chars(port.data(), port.data() + port.size(), value);
  if (value > 65535) return std::nullopt;
  return text;
}

}  // namespace quorvex::runtime
