#include "host/http/refuser.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::http {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int refusalSendFlags = MSG_NOSIGNAL;
#else
constexpr int refusalSendFlags = 0;  // macOS: the socket is marked SO_NOSIGPIPE instead
#endif

constexpr std::string_view busyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
    "Connection: close\r\n\r\n";
// Enough for any request a client sends before it reads the answer.
constexpr std::size_t refusalDrainBytes = 65536;

bool drainWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Reads what is there without waiting: the count read, or -1 once the client has closed, failed
// or sent more than left bytes.
long long readArrived(int sock, std::size_t left) {
  char sink[4096];
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      if (total >= left) return -1;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && drainWouldBlock(errno)) return static_cast<long long>(total);
    return -1;
  }
}

struct heldSocket {
  int fd;
  clock::timePoint until;
  std::size_t drained = 0;
};

void closeHeld(std::vector<heldSocket>& held) {
  for (const heldSocket& h : held) ::close(h.fd);
  held.clear();
}

// Beyond cap, the sockets refused first are closed.
void closeOldestBeyond(std::vector<heldSocket>& held, std::size_t cap) {
  if (held.size() <= cap) return;
  auto beyond = static_cast<std::ptrdiff_t>(held.size() - cap);
  for (auto it = held.begin(); it != held.begin() + beyond; ++it) ::close(it->fd);
  held.erase(held.begin(), held.begin() + beyond);
}

// Waits until a held socket has something to read, the wake pipe a byte, or the first socket's
// time ends; empties the wake pipe. fds[i + 1] is held[i]'s.
void pollHeld(const std::vector<heldSocket>& held, int wake, std::vector<pollfd>& fds) {
  fds.assign(1, pollfd{wake, POLLIN, 0});
  for (const heldSocket& h : held) fds.push_back({h.fd, POLLIN, 0});
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(held.front().until - clock::now()).count();
  int ready =
      ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
  if (ready < 0 && errno != EINTR) ready = 0;  // then only the times are looked at
  if (fds[0].revents != 0) {
    char bytes[64];
    while (::read(wake, bytes, sizeof bytes) > 0) {
    }
  }
}

// Closes each socket whose time has ended, whose client has closed or has sent too much; the
// others keep their order.
void closeFinished(std::vector<heldSocket>& held, const std::vector<pollfd>& fds) {
  clock::timePoint now = clock::now();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    heldSocket& h = held[i];
    bool done = now >= h.until;
    if (!done && fds[i + 1].revents != 0) {
      long long n = readArrived(h.fd, refusalDrainBytes - h.drained);
      done = n < 0;
      if (!done) h.drained += static_cast<std::size_t>(n);
    }
    if (done) {
      ::close(h.fd);
    } else {
      held[kept++] = h;
    }
  }
  held.erase(held.begin() + static_cast<std::ptrdiff_t>(kept), held.end());
}

}  // namespace

void sendBusy(int sock) {
  (void)::send(sock, busyReply.data(), busyReply.size(), refusalSendFlags | MSG_DONTWAIT);
  ::shutdown(sock, SHUT_WR);
}

void drainArrived(int sock) { (void)readArrived(sock, refusalDrainBytes); }

refuser::refuser(clock::duration drain, std::size_t held)
    : drain_(drain), held_(std::max<std::size_t>(held, 1)) {
  // Without the pipe the thread could not be woken: refused sockets are then closed at once.
  if (::pipe(wake_) == 0) {
    for (int fd : wake_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
  } else {
    wake_[0] = wake_[1] = -1;
  }
}

refuser::~refuser() {
  close();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void refuser::wake() {
  char byte = 1;
  // A full pipe has a byte waiting already.
  if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
}

void refuser::refuse(int sock) {
  sendBusy(sock);
  bool start = false;
  {
    std::lock_guard lock(mu);
    if (closing_ || wake_[0] < 0) {
      ::close(sock);
      return;
    }
    incoming_.push_back(sock);
    for (; incoming_.size() > held_; incoming_.pop_front()) ::close(incoming_.front());
    start = !std::exchange(running_, true);
  }
  if (!start) {
    wake();
    return;
  }
  if (thread_.spawn([this](const context::ptr&) { run(); })) return;
  // No thread to be had either: the sockets are closed now, their 503 sent.
  std::lock_guard lock(mu);
  running_ = false;
  for (int fd : incoming_) ::close(fd);
  incoming_.clear();
}

void refuser::close() {
  {
    std::lock_guard lock(mu);
    closing_ = true;
  }
  wake();
  thread_.close();
  std::lock_guard lock(mu);
  for (int fd : incoming_) ::close(fd);
  incoming_.clear();
}

void refuser::run() {
  std::vector<heldSocket> held;  // in the order refused, so the first one's time ends first
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (closing_) {
        closeHeld(held);
        running_ = false;
        return;
      }
      clock::timePoint now = clock::now();
      for (int fd : incoming_) held.push_back({fd, now + drain_});
      incoming_.clear();
      if (held.empty()) {
        running_ = false;
        return;
      }
    }
    closeOldestBeyond(held, held_);
    pollHeld(held, wake_[0], fds);
    closeFinished(held, fds);
  }
}

}  // namespace quorvex::http
