// The HTTP server of both consoles: bound to 127.0.0.1 over IPv4, one thread per connection,
// time limits, graceful shutdown with a deadline, and streamed responses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/http/limits.h"
#include "host/http/message.h"

namespace quorvex::http {

using headerList = std::vector<std::pair<std::string, std::string>>;

// Every request of a server goes to one handler, whatever its method and path. A handler
// that throws answers 500; the exception goes no further.
using handler = std::function<void(request&, response&)>;

struct serverOptions {
  int port = 0;  // 0 picks a free port
  http::limits limits;
  // Set on every response, the library's own error replies included.
  headerList headers;
};

class server {
 public:
  // Binds 127.0.0.1:<port>. A bind or listen failure reads
  // "listen tcp 127.0.0.1:<port>: <system error>".
  static result<std::unique_ptr<server>> listen(const serverOptions& options, handler h);
  // Closes the listening socket if serve() never ran. Must not run while serve() does.
  ~server();

  // "127.0.0.1:" and the port actually bound.
  const std::string& host() const;
  int port() const;

  // Serves until shutdown() and until every connection has ended. Fails only when accepting
  // fails for another reason than the shutdown.
  result<> serve();
  // Stops accepting, ends idle connections at once and lets busy ones finish their response.
  // Connections still open at the limit are cut, and the result is the deadline error. Safe
  // from any thread but a request handler of this server, and more than once.
  result<> shutdown(clock::duration limit);
  // Ends when shutdown begins; streaming handlers watch it to end long responses.
  const context::ptr& stopping() const;
  // Waits until no connection thread is left: each connection ended and its thread joined. For
  // a caller that has seen its last reply and must know that nothing of it still runs.
  void awaitConnectionsEnded();

  struct impl;

 private:
  explicit server(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace quorvex::http
