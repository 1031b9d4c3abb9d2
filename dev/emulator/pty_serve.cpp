// The pseudo-terminal server's loop: read command lines, answer them, write due output.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "dev/emulator/pty_server.h"

namespace quorvex::emulator {

std::optional<clock::timePoint> ptyServer::writeDue(int fd) {
  std::lock_guard lock(mu);
  while (!outgoing.empty() && clock::now() >= nextWrite && fd == master) {
    std::string& bytes = outgoing.front().bytes;
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return clock::now() + reopenRetry;  // full or hung up: try again shortly
    bytes.erase(0, static_cast<std::size_t>(n));
    if (!bytes.empty()) return clock::now() + reopenRetry;
    outgoing.pop_front();
    if (!outgoing.empty()) nextWrite = clock::now() + outgoing.front().delay;
  }
  if (outgoing.empty()) return std::nullopt;
  return nextWrite;
}

bool ptyServer::receive(int fd, std::string& inbox) {
  char chunk[512];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
  inbox.append(chunk, static_cast<std::size_t>(n));
  for (auto end = inbox.find('\n'); end != std::string::npos; end = inbox.find('\n')) {
    std::string line = inbox.substr(0, end);
    inbox.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // people type into terminals
    output out = device.handle(line);
    if (out.hangup) {
      unplug();
      return false;
    }
    enqueue(std::move(out.pieces));
  }
  return true;
}

void ptyServer::serve(std::stop_token stop) {
  std::string inbox;
  bool hungUp = false;
  while (!stop.stop_requested()) {
    int fd;
    {
      std::lock_guard lock(mu);
      fd = master;
    }
    std::optional<clock::timePoint> until = fd >= 0 ? writeDue(fd) : std::nullopt;
    // While nobody holds the slave open the master reports a hang-up at once, so look again
    // after a short pause instead of spinning.
    if (hungUp && fd >= 0)
      until = std::min(until.value_or(clock::timePoint::max()), clock::now() + reopenRetry);
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {hungUp ? -1 : fd, POLLIN, 0}};
    auto left =
        until ? std::max<long long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*until - clock::now()).count())
              : -1LL;
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (hungUp) {
      hungUp = false;  // look at the master again
      continue;
    }
    if (fds[1].revents & POLLIN) {
      if (!receive(fd, inbox)) {
        hungUp = true;
        inbox.clear();
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      hungUp = true;
      inbox.clear();
    }
  }
}

}  // namespace quorvex::emulator
