/*
 * Builds a console's server around a frame and takes it from binding to its stop. Binding comes
 * first, because the host and the cookie name derive from the port obtained, and serving starts
 * only with a later call. A stop runs the console's own hook and then shuts the server down, which
 * ends serving.
 */
#include "host/http/console_frame.h"

#include "host/http/opener.h"
#include "host/http/security.h"

namespace quorvex::http {
namespace {

constexpr long long highestPort = 65535;

serverOptions optionsFor(const consoleValues& values, int port) {
  serverOptions o;
  o.port = port;
  o.limits = values.limits;
  o.headers = securityHeaders(values.contentPolicy);
  return o;
}

}  // namespace

bool idleSince(clock::timePoint lastRead) {
  return clock::now() - lastRead > clock::scaled(idleStop);
}

std::string consoleCookieName(const consoleValues& values, std::string_view host) {
  std::string name = std::string(values.cookiePrefix) + std::string(host);
  // The prefix goes through the replacement too, not only the host.
  for (char& c : name) {
    if (values.cookieReplaced.find(c) != std::string_view::npos) c = '_';
  }
  return name;
}

consoleFrame::consoleFrame(const consoleValues& values, consoleRoutes routes, std::string token)
    : values_(values), routes_(std::move(routes)), token_(std::move(token)) {}

// Its tasks may still stop the server, so they end before it goes.
consoleFrame::~consoleFrame() { close(); }

result<std::unique_ptr<consoleFrame>> consoleFrame::listen(const consoleValues& values,
                                                           consoleRoutes routes, std::string token,
                                                           long long port) {
  // Checked while still a long long: the cast to int below could bring a huge value back into
  // range.
  if (port < 0 || port > highestPort) {
    return fail("listen tcp 127.0.0.1:" + std::to_string(port) + ": invalid port");
  }
  std::unique_ptr<consoleFrame> f(new consoleFrame(values, std::move(routes), std::move(token)));
  // The handler keeps this raw pointer. Returning f moves the ownership, not the object, so it
  // stays valid.
  consoleFrame* self = f.get();
  auto srv = server::listen(optionsFor(values, static_cast<int>(port)),
                            [self](request& r, response& w) { self->admit(r, w); });
  if (!srv) return fail(srv.error());
  f->srv_ = std::move(*srv);
  f->host_ = f->srv_->host();
  f->cookieName_ = consoleCookieName(values, f->host_);
  return f;
}

void consoleFrame::stop() {
  // The hook is optional, and a repeated stop runs it again.
  if (routes_.stopping) routes_.stopping();
  (void)srv_->shutdown(clock::scaled(shutdownLimit));
}

void consoleFrame::stopOn(const context::ptr& signal) {
  // Ends with the signal or with the frame's tasks, whichever comes first; only a signal stops.
  auto either = context::withCancel(signal);
  // Closing the frame cancels the run context, which wakes the loop below without waiting out its
  // hour.
  tasks_.ctx()->onCancel([either] { either->cancel(); });
  tasks_.spawn([this, either](const context::ptr& run) {
    while (either->sleepFor(std::chrono::hours(1))) {
    }
    // A finished run context means the frame is closing, so the task ends without a stop.
    if (!run->done()) stop();
  });
}

result<> consoleFrame::run(const runOptions& o, std::ostream& out) {
  out << "Local Console: " << url() << "\n" << values_.notice << "\n" << std::flush;
  if (o.opening) {
    o.opening();
  } else if (o.open) {
    openBrowser(tasks_, url());
  }
  // A stop that came before serving shuts the server down first; serve then returns at once.
  if (o.stop) stopOn(o.stop);
  return serve();
}

}  // namespace quorvex::http
