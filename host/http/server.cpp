/*
 * Binds a listener to the loopback address, runs its accept loop and shuts it down within a time
 * limit. listen() returns a server only once the port is bound; serve() then blocks in the loop
 * until shutdown(), called from another thread, ends it.
 */
#include "host/http/server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "host/http/listener.h"

namespace quorvex::http {
namespace {

constexpr const char* loopback = "127.0.0.1";

error listenError(int port, int errnum) {
  std::string what = "listen tcp " + std::string(loopback) + ":" + std::to_string(port);
  if (errnum == 0) return error(what + ": cannot bind");
  return systemError(what, errnum);
}

}  // namespace

struct server::impl {
  impl(const serverOptions& options, handler h) : l(options, std::move(h)) {}
  listener l;
  std::string host;
  int port = 0;
};

server::server(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
server::~server() = default;

result<std::unique_ptr<server>> server::listen(const serverOptions& options, handler h) {
  auto i = std::make_unique<impl>(options, std::move(h));
  // Cleared so that a failure that sets no errno reads "cannot bind" instead of reporting a stale
  // error.
  errno = 0;
  int port = options.port;
  if (port == 0) {
    port = i->l.bind_to_any_port(loopback);
    if (port <= 0) return fail(listenError(0, errno));
  } else if (!i->l.bind_to_port(loopback, port)) {
    return fail(listenError(port, errno));
  }
  i->l.widenBacklog();
  i->port = port;
  i->host = std::string(loopback) + ":" + std::to_string(port);
  return std::unique_ptr<server>(new server(std::move(i)));
}

const std::string& server::host() const { return impl_->host; }
int server::port() const { return impl_->port; }

result<> server::serve() {
  // An accept loop that fails during a shutdown is the expected end, not an error.
  if (!impl_->l.acceptLoop() && !impl_->l.connections().stopping()) {
    return fail("http: accepting connections failed");
  }
  return {};
}

result<> server::shutdown(clock::duration limit) {
  clock::timePoint deadline = clock::now() + limit;
  // Cancelling first makes stream writes return false, so long responses can end within the limit.
  // beginShutdown() precedes stopAccepting() so that serve() sees the shutdown when its loop ends.
  impl_->l.stopping()->cancel();
  impl_->l.connections().beginShutdown();
  impl_->l.stopAccepting();
  if (impl_->l.connections().waitEmpty(deadline)) return {};
  impl_->l.connections().cutAll();
  return fail(error::deadlineExceeded());
}

const context::ptr& server::stopping() const { return impl_->l.stopping(); }

void server::awaitConnectionsEnded() { impl_->l.awaitConnectionsEnded(); }

}  // namespace quorvex::http
