// Accepting connections on the listening socket, also when the process has run out of file
// descriptors, and the 503 that a connection gets when it cannot be served.
#pragma once

namespace quorvex::http {

// A client beyond the connection cap gets 503 at once; its request is drained briefly, so that
// closing with unread bytes does not reset the connection before the client has read the 503.
// Takes as long as the drain: for a connection's own thread.
void refuseBusy(int sock);

class acceptor {
 public:
  // Holds one descriptor in reserve for the moment the process runs out of them.
  acceptor();
  ~acceptor();
  acceptor(const acceptor&) = delete;
  acceptor& operator=(const acceptor&) = delete;

  // The next connection's socket (close-on-exec), or -1 when accepting failed for good (the
  // listening socket closed, errno says why). A connection that arrives while no descriptor is
  // left is answered 503 at once with the reserve's slot and closed, instead of waiting in the
  // queue until one is freed.
  int next(int listenFd);

 private:
  void refuseWithReserve(int listenFd);
  void reopenReserve();

  int reserve_ = -1;
};

}  // namespace quorvex::http
