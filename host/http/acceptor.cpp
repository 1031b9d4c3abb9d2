#include "host/http/acceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "host/http/refuser.h"

namespace quorvex::http {
namespace {

// When even the reserve cannot be had back (another thread took the freed slot), accepting
// pauses this long before trying again: nothing can be answered without a descriptor.
constexpr int noReservePauseMilliseconds = 10;

int acceptCloseOnExec(int listenFd) {
#ifdef __linux__
  return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int s = ::accept(listenFd, nullptr, nullptr);
  if (s >= 0) {
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &yes, sizeof yes);
  }
  return s;
#endif
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

}  // namespace

acceptor::acceptor() {
  reopenReserve();
  // Without the pipe, wake() could not reach a wait: next() then fails at once instead.
  if (::pipe(wake_) == 0) {
    for (int fd : wake_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(wake_[1], F_SETFL, O_NONBLOCK);
  }
}

acceptor::~acceptor() {
  if (reserve_ >= 0) ::close(reserve_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void acceptor::wake() {
  char byte = 1;
  if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);  // one byte is enough: never read
}

bool acceptor::woken() const {
  pollfd p{wake_[0], POLLIN, 0};
  return wake_[0] >= 0 && ::poll(&p, 1, 0) > 0;
}

void acceptor::reopenReserve() {
  if (reserve_ < 0) reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int acceptor::next(int listenFd) {
  if (wake_[0] < 0) return -1;  // no pipe could be had: accepting fails
  for (;;) {
    // Waiting in poll rather than in accept: a blocked accept takes its descriptor before any
    // connection comes, so running out would only be noticed one connection late.
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return -1;
    if (p[1].revents != 0) return -1;
    if (p[0].revents == 0) continue;
    int s = acceptCloseOnExec(listenFd);
    if (s >= 0) return s;
    int err = errno;
    if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
    if (outOfDescriptors(err)) {
      refuseWithReserve(listenFd);
    } else if (err == ENOBUFS || err == ENOMEM) {
      ::poll(nullptr, 0, noReservePauseMilliseconds);
    } else {
      errno = err;
      return -1;
    }
  }
}

void acceptor::refuseWithReserve(int listenFd) {
  reopenReserve();
  if (reserve_ < 0) {
    ::poll(nullptr, 0, noReservePauseMilliseconds);
    return;
  }
  ::close(reserve_);
  reserve_ = -1;
  int s = acceptCloseOnExec(listenFd);
  if (s >= 0) {
    // Only what has already arrived is drained: the accept loop must not wait for a client, and
    // the reserve's slot is needed back at once.
    sendBusy(s);
    drainArrived(s);
    ::close(s);
  }
  reopenReserve();
}

}  // namespace quorvex::http
