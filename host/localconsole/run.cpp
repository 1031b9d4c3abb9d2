#include "host/localconsole/run.h"

#include <memory>

#include "host/http/opener.h"
#include "host/http/security.h"
#include "host/localconsole/local_console.h"

namespace quorvex::localconsole {
namespace {

// Connection limits guard against slow or stuck clients; they are not waits of the workflow
// and are not shortened with the test clock (the http tests set short limits of their own).
constexpr clock::duration headerRead = std::chrono::seconds(5);
constexpr clock::duration requestRead = std::chrono::seconds(5);
constexpr clock::duration responseWrite = std::chrono::seconds(10);
constexpr clock::duration idleKeepAlive = std::chrono::seconds(30);
constexpr clock::duration shutdownLimit = std::chrono::seconds(3);

constexpr long long highestPort = 65535;

}  // namespace

http::serverOptions consoleServerOptions(int port) {
  http::serverOptions o;
  o.port = port;
  o.limits.headerRead = headerRead;
  o.limits.requestRead = requestRead;
  o.limits.responseWrite = responseWrite;
  o.limits.idle = idleKeepAlive;
  o.headers = http::securityHeaders(http::localConsolePolicy);
  return o;
}

result<> runLocalConsole(const localOptions& o, std::ostream& out) {
  if (!o.demo) {
    if (o.runtime) return o.runtime(o.home, o.port);
    return fail("the runtime console is not available in this build");
  }
  auto console = newLocalConsole(o.home, true);
  if (!console) return fail(console.error());
  localConsole& c = **console;

  if (o.uiPort < 0 || o.uiPort > highestPort) {
    return fail("listen tcp 127.0.0.1:" + std::to_string(o.uiPort) + ": invalid port");
  }
  auto listening =
      http::server::listen(consoleServerOptions(static_cast<int>(o.uiPort)), c.handler());
  if (!listening) return fail(listening.error());
  std::shared_ptr<http::server> srv = std::move(*listening);
  c.setHost(srv->host());
  std::weak_ptr<http::server> weak = srv;
  auto stopServer = [weak] {
    if (auto s = weak.lock()) (void)s->shutdown(clock::scaled(shutdownLimit));
  };
  c.setShutdown(stopServer);

  // The maintenance task and the opener; closing cancels the maintenance task's context.
  taskGroup tasks(o.stop ? o.stop : context::background());
  tasks.spawn([&c](const context::ptr& maintenance) { c.maintain(maintenance); });

  std::string url = "http://" + srv->host();
  out << "Local Console: " << url << "\n"
      << "Interactive demo: writes only to the specified isolated folder.\n"
      << std::flush;
  if (!o.noOpen) http::openBrowser(tasks, url);
  // Registered last: a stop that came earlier shuts the server down before it serves.
  if (o.stop) o.stop->onCancel(stopServer);

  result<> served = srv->serve();

  c.cancelForExit();
  tasks.close();
  return served;
}

}  // namespace quorvex::localconsole
