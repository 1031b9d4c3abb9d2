// The pseudo-terminal server's loop: read command lines, answer them, write due output.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "dev/emulator/pty_server.h"

namespace quorvex::emulator {

namespace {

// The timeout for poll: -1, which waits without limit, when nothing is due, and 0 for a moment
// already past. Rounding up keeps serve from spinning: 0.4 ms left gives 1, not 0.
int millisUntil(std::optional<clock::timePoint> until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

std::optional<clock::timePoint> ptyServer::writeDue(int fd) {
  std::lock_guard lock(mu);
  // fd is the copy that serve took earlier; comparing it with master under mu stops the writing
  // once an unplug or replug has changed the descriptor.
  while (!outgoing.empty() && clock::now() >= nextWrite && fd == master) {
    std::string& bytes = outgoing.front().bytes;
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return clock::now() + writeRetry;  // the host's input is full
    bytes.erase(0, static_cast<std::size_t>(n));
    if (!bytes.empty()) return clock::now() + writeRetry;
    outgoing.pop_front();
    // A delay counts from the end of the write before it, not from queueing: a write done at 100
    // ms with a 20 ms delay next makes that piece due at 120.
    if (!outgoing.empty()) nextWrite = clock::now() + outgoing.front().delay;
  }
  if (outgoing.empty()) return std::nullopt;
  return nextWrite;
}

void ptyServer::receive(int fd, std::string& inbox) {
  char chunk[512];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return;
  inbox.append(chunk, static_cast<std::size_t>(n));
  // inbox carries a partial line between reads: `STA` followed by `TUS\nHE` answers STATUS and
  // leaves `HE`.
  for (auto end = inbox.find('\n'); end != std::string::npos; end = inbox.find('\n')) {
    std::string line = inbox.substr(0, end);
    inbox.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // people type into terminals
    output out = device.handle(line);
    if (out.hangup) {
      unplug();
      return;
    }
    enqueue(std::move(out.pieces));
  }
}

bool ptyServer::hostClosed() {
  std::lock_guard lock(mu);
  if (!closes || !closes->takeCloses()) return false;
  ::ioctl(slave, TIOCNXCL);
  return true;
}

void ptyServer::serve(std::stop_token stop) {
  std::string inbox;  // the host's unfinished line
  while (!stop.stop_requested()) {
    int fd, watched;
    {
      std::lock_guard lock(mu);
      fd = master;
      watched = closes ? closes->fd() : -1;
    }
    std::optional<clock::timePoint> until = fd >= 0 ? writeDue(fd) : std::nullopt;
    // poll skips negative descriptors, so an unplugged master or a missing watch needs no special
    // case.
    pollfd fds[3] = {{wakeRead, POLLIN, 0}, {fd, POLLIN, 0}, {watched, POLLIN, 0}};
    if (::poll(fds, 3, millisUntil(until)) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      // The pipe is non-blocking, so the loop ends once it is empty. Bytes left behind would make
      // the next poll return at once.
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      receive(fd, inbox);
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      // Not expected while the emulator holds the slave; pause rather than spin.
      pollfd wakeOnly{wakeRead, POLLIN, 0};
      ::poll(&wakeOnly, 1, millisUntil(clock::now() + writeRetry));
    }
    // A partial line from the closed session would otherwise be joined to the next session's first
    // command.
    if ((fds[2].revents & POLLIN) && hostClosed()) inbox.clear();
  }
}

}  // namespace quorvex::emulator
