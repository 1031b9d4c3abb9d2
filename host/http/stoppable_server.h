// The library's server with a stop that does not depend on its accept loop having begun: the
// library's own stop() does nothing until the loop runs, so a stop right after the start would
// leave the loop accepting for ever, and waiting for it to run would mean polling its flag.
// Header-only, for the service emulator and the tests' servers as for the consoles' listener.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include "host/http/httplib_checked.h"

namespace quorvex::http {

template <class Server>
class stoppable : public Server {
 public:
  using Server::Server;
  // Closes the listening socket if the accept loop never took it.
  ~stoppable() override { closeListener(); }

  // The library listens with a backlog of 5: a burst of connections beyond it waits for SYN
  // retries (a second or more). Listening again on the bound socket widens it.
  void widenBacklog() {
    auto s = this->svr_sock_.load();
    if (s != INVALID_SOCKET) ::listen(s, SOMAXCONN);
  }

  // Stops accepting: the accept loop ends, or ends as soon as it begins. More than once is fine.
  void closeListener() {
    auto s = this->svr_sock_.exchange(INVALID_SOCKET);
    if (s == INVALID_SOCKET) return;
    // As the library's own stop(): shutdown wakes the blocked accept on Linux, close on macOS.
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
  }
};

}  // namespace quorvex::http
