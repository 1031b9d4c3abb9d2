// termios serial port. Exclusive use is claimed twice: TIOCEXCL makes the kernel refuse other
// opens of the tty (but not root's), and flock makes a second opener in this process or another
// cooperating one (root included) fail at once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/device/serial_port.h"

namespace quorvex::device {
namespace {

class posixPort final : public serialPort {
 public:
  posixPort(int fd, std::string path) : fd(fd), path(std::move(path)) {}
  ~posixPort() override { close(); }

  result<> write(std::string_view bytes) override {
    if (fd < 0) return fail("write " + path + ": port closed");
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(systemError("write " + path, errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // select rather than poll: Darwin's poll() does not support tty devices. A wait on the device
  // itself, so on real time even under a test's manual clock; the time-out only bounds how long
  // a cancellation or the Board's deadline waits to be seen.
  result<std::size_t> read(char* into, std::size_t capacity) override {
    if (fd < 0) return fail("read " + path + ": port closed");
    if (fd >= FD_SETSIZE) return fail("read " + path + ": descriptor too large to wait on");
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    auto wait =
        std::chrono::duration_cast<std::chrono::microseconds>(clock::scaled(portReadTimeout));
    timeval tv{.tv_sec = static_cast<time_t>(wait.count() / 1000000),
               .tv_usec = static_cast<suseconds_t>(wait.count() % 1000000)};
    int ready = ::select(fd + 1, &readable, nullptr, nullptr, &tv);
    if (ready < 0 && errno == EINTR) return 0;
    if (ready < 0) return std::unexpected(systemError("read " + path, errno));
    if (ready == 0) return 0;
    ssize_t n = ::read(fd, into, capacity);
    if (n > 0) return static_cast<std::size_t>(n);
    // Readable yet empty means the other end has gone (an unplugged device, a closed pty
    // master); returning zero bytes here would spin until the caller's deadline.
    if (n == 0) return fail("read " + path + ": device disconnected");
    if (errno == EINTR || errno == EAGAIN) return 0;
    return std::unexpected(systemError("read " + path, errno));
  }

  void close() override {
    if (fd < 0) return;
    // Clear the kernel's exclusive flag so that a later open of this tty is not refused.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);  // also releases the flock
    fd = -1;
  }

 private:
  int fd;
  std::string path;
};

// Raw 8N1 at 115200 baud without flow control; reads return what came within 200 ms.
bool configure(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 2;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) return false;
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Non-blocking only while opening, so that a missing carrier cannot hold up open().
bool makeBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void assertLines(int fd) {
  ::tcflush(fd, TCIFLUSH);  // stale output of an earlier session
  int dtr = TIOCM_DTR;
  int rts = TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &dtr);
  ::ioctl(fd, TIOCMBIS, &rts);
}

// Closes a half-opened port and reports errnum, which the caller saved before anything else
// could change errno.
std::unexpected<error> closeWith(int fd, std::string_view what, int errnum) {
  ::close(fd);
  return std::unexpected(systemError(what, errnum));
}

}  // namespace

result<std::unique_ptr<serialPort>> openSerial(const std::string& path) {
  const std::string what = "open " + path;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError(what, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    return closeWith(fd, what, e == EWOULDBLOCK ? EBUSY : e);
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    int e = errno;
    return closeWith(fd, what, e);
  }
  if (!configure(fd) || !makeBlocking(fd)) {
    int e = errno;
    return closeWith(fd, "configure " + path, e);
  }
  assertLines(fd);
  return std::make_unique<posixPort>(fd, path);
}

}  // namespace quorvex::device
