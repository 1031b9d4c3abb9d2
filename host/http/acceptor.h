// Accepting connections on the listening socket, also when the process has run out of file
// descriptors.
#pragma once

namespace quorvex::http {

class acceptor {
 public:
  // Holds one descriptor in reserve for the moment the process runs out of them.
  acceptor();
  ~acceptor();
  acceptor(const acceptor&) = delete;
  acceptor& operator=(const acceptor&) = delete;

  // The next connection's socket (close-on-exec), or -1 once wake() has been called (before or
  // during the wait) or when accepting failed for good (errno says why). A connection that
  // arrives while no descriptor is left is answered 503 at once with the reserve's slot and
  // closed, instead of waiting in the queue until one is freed.
  int next(int listenFd);
  // Ends the wait of next(), now and for good; from any thread. The listening socket stays open
  // until the waiting thread has left: closed under a wait, its number could be reused by
  // another descriptor, and the wait would then follow that one for ever.
  void wake();
  bool woken() const;

 private:
  void refuseWithReserve(int listenFd);
  void reopenReserve();

  int reserve_ = -1;
  int wake_[2] = {-1, -1};  // a byte in the pipe means: stop accepting
};

}  // namespace quorvex::http
