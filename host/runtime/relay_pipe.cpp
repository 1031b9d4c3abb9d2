#include "host/runtime/relay_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "host/common/clock.h"

namespace quorvex::runtime {
namespace {

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Whether poll's report on the client's socket means that the tool has gone. A client that
// sends more bytes (a pipelined request) is simply no longer watched: fd becomes -1.
bool clientHungUp(int& fd, short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
#ifdef POLLRDHUP
  if ((revents & POLLRDHUP) != 0) return true;
#endif
  if ((revents & POLLIN) == 0) return false;
  char c = 0;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (n < 0) return true;
  fd = -1;
  return false;
}

}  // namespace

relayPipe::relayPipe() {
#ifdef __linux__
  // One call instead of five: a pipe is made for every relayed request.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
#else
  if (::pipe(wake_) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
  for (int fd : wake_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#endif
}

relayPipe::~relayPipe() {
  closeQuietly(wake_[0]);
  closeQuietly(wake_[1]);
}

void relayPipe::wakeTool() {
  // A full pipe already holds a wake-up; the reader drains it all.
  const char c = 1;
  if (wake_[1] >= 0) (void)!::write(wake_[1], &c, 1);
}

void relayPipe::wakeReceiver() {
  std::lock_guard lock(mu_);
  room_.notify_all();
}

bool relayPipe::setHead(int status, std::string_view contentType) {
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return false;
    head_ = head{status, std::string(contentType)};
  }
  wakeTool();
  return true;
}

bool relayPipe::push(std::string_view piece, const context::ptr& ctx) {
  {
    std::unique_lock lock(mu_);
    clock::waitUntil(room_, lock, ctx->bound(clock::timePoint::max()), [&] {
      mu_.assertHeld();  // the wait calls the test with the lock held
      return abandoned_ || held_.size() < maxHeld || ctx->done();
    });
    if (abandoned_ || held_.size() >= maxHeld || ctx->done()) return false;
    held_.emplace_back(piece);
  }
  wakeTool();
  return true;
}

void relayPipe::finish(std::optional<error> failed) {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    failed_ = std::move(failed);
  }
  wakeTool();
}

void relayPipe::abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
  room_.notify_all();
}

std::optional<error> relayPipe::failure() const {
  std::lock_guard lock(mu_);
  return failed_;
}

template <class Ready>
bool relayPipe::awaitTool(int& clientFd, Ready&& ready) {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (ready()) return true;
    }
    std::array<pollfd, 2> fds{};
    fds[0] = {wake_[0], POLLIN, 0};
    short watched = POLLIN;
#ifdef POLLRDHUP
    watched |= POLLRDHUP;
#endif
    fds[1] = {clientFd, watched, 0};
    // The transfer always ends (its deadline bounds it) and then wakes this wait.
    int n = ::poll(fds.data(), clientFd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    std::array<char, 64> drain{};
    while (::read(wake_[0], drain.data(), drain.size()) > 0) {
    }
    if (clientFd >= 0 && fds[1].revents != 0 && clientHungUp(clientFd, fds[1].revents)) {
      return false;
    }
  }
}

std::optional<relayPipe::head> relayPipe::awaitHead(int clientFd, bool& clientGone) {
  clientGone = !awaitTool(clientFd, [this]() {
    mu_.assertHeld();
    return head_.has_value() || finished_;
  });
  if (clientGone) return std::nullopt;
  std::lock_guard lock(mu_);
  return head_;
}

relayPipe::next relayPipe::awaitPiece(int clientFd, std::string& out) {
  bool ready = awaitTool(clientFd, [this]() {
    mu_.assertHeld();
    return !held_.empty() || finished_;
  });
  if (!ready) return next::clientGone;
  std::lock_guard lock(mu_);
  if (held_.empty()) return next::end;
  out = std::move(held_.front());
  held_.pop_front();
  room_.notify_all();
  return next::piece;
}

}  // namespace quorvex::runtime
