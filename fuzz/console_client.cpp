#include "fuzz/console_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "fuzz/check.h"

namespace quorvex::fuzz {
namespace {

// Far beyond the consoles' own read and write limits: reaching it means the server hangs.
constexpr auto hangLimit = std::chrono::seconds(60);

// Non-blocking from the start: a signal (libFuzzer's timer arrives every few seconds) would end a
// blocking connect() with EINTR while the connection goes on being made.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  require(fd >= 0, "a socket can be made");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int err = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

std::expected<std::string, std::string> exchange(int port, std::string_view request) {
  int fd = connectTo(port);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const auto deadline = std::chrono::steady_clock::now() + hangLimit;
  std::string reply;
  std::size_t sent = 0;
  bool sending = true;
  char buffer[65536];
  for (;;) {
    if (sending && sent == request.size()) {
      ::shutdown(fd, SHUT_WR);
      sending = false;
    }
    require(std::chrono::steady_clock::now() < deadline, "the console answers and closes");
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;  // closed, or reset when the server left unread bytes behind
      }
    }
    if (sending && (p.revents & POLLOUT) != 0) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        sending = false;  // the server has stopped reading; what it answered is still read
      }
    }
  }
  ::close(fd);
  return reply;
}

}  // namespace quorvex::fuzz
