// consoleFrame: what both consoles share around their actions. Admission of every request,
// the action table, serving with the limits, closing, the signal stop, the idle stop and the
// browser opener. Each console supplies its own values (consoleValues) and actions.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/json.h"
#include "host/common/task_group.h"
#include "host/http/limits.h"
#include "host/http/server.h"

namespace quorvex::http {

// The graceful stop's limit for requests in progress, the same for both consoles.
inline constexpr clock::duration shutdownLimit = std::chrono::seconds(3);
// A console whose page has not read the state for longer than this stops by itself.
inline constexpr clock::duration idleStop = std::chrono::seconds(300);

// Whether the page has been away for longer than idleStop (scaled for tests).
bool idleSince(clock::timePoint lastRead);

// A refusal under "/api/": its status and error text; an empty text gives an empty body.
struct refusal {
  int status = 403;
  std::string_view error;
};

// How an action request's Content-Type is judged.
enum class jsonType {
  mediaType,  // the media type, parameters aside and in lower case, is "application/json"
  prefix,     // the value begins with "application/json"
};

// The values in which the consoles differ.
struct consoleValues {
  std::string_view cookiePrefix;    // the session cookie's name is this and the host
  std::string_view cookieReplaced;  // characters of the host written as "_" in that name
  std::string_view contentPolicy;   // the Content-Security-Policy header
  http::limits limits;
  std::size_t bodyLimit = 0;  // bytes of an action request's body
  jsonType typeCheck = jsonType::mediaType;
  refusal methodRefused;  // neither GET nor POST
  refusal unknownGet;     // a GET of a path that answers none
  refusal csrfRefused;
  refusal typeRefused;
  refusal unknownPost;         // a POST of a path that names no action
  clock::duration closeDelay;  // from the reply to "/api/close" to the stop
  std::string_view notice;     // the line printed under the console's address
};

// A GET under "/api/" answered with 200 and a value ("/api/bootstrap" is the frame's own).
struct getRoute {
  std::string_view path;
  std::function<json::value()> answer;
};

// What a POST came to: a body that does not decode, a path with no action, or the action run.
struct postOutcome {
  enum kind { invalidBody, noAction, ran } what = noAction;
  result<> outcome = {};
};
using postDispatch = std::function<postOutcome(const std::string& path, const json::value& body)>;

template <class Body>
struct postAction {
  std::string_view path;
  std::function<result<>(const Body&)> run;
};

// The action table of a console whose requests decode into Body: the body is decoded once,
// before the path is looked up, so a malformed body is refused whatever the path.
template <class Body>
postDispatch actionTable(std::function<result<Body>(const json::value&)> decode,
                         std::vector<postAction<Body>> actions) {
  return [decode = std::move(decode), actions = std::move(actions)](
             const std::string& path, const json::value& v) -> postOutcome {
    auto body = decode(v);
    if (!body) return {postOutcome::invalidBody};
    for (const auto& a : actions) {
      if (a.path == path) return {postOutcome::ran, a.run(*body)};
    }
    return {postOutcome::noAction};
  };
}

// What a console answers with.
struct consoleRoutes {
  std::function<json::value()> state;  // "/api/state" and every successful action
  std::vector<getRoute> gets;          // further GET answers
  postDispatch posts;
  std::function<std::string(const error&)> errorText;  // the 409 text of a failed action
  std::function<void()> close;                         // the console's part of "/api/close"
  // The console's part of every stop (close, idle, signal), before the server stops.
  std::function<void()> stopping;
  handler relay;  // requests under "/v1/", after the cross-site check; none: a page path
};

// The session cookie's name: the prefix and the host with the replaced characters as "_".
std::string consoleCookieName(const consoleValues& values, std::string_view host);

class consoleFrame {
 public:
  // Listens on 127.0.0.1:<port> (0 picks a free one) with the console's limits and headers.
  // An out-of-range port reads "listen tcp 127.0.0.1:<port>: invalid port".
  static result<std::unique_ptr<consoleFrame>> listen(const consoleValues& values,
                                                      consoleRoutes routes, std::string token,
                                                      long long port);
  // Closes the frame.
  ~consoleFrame();

  // "127.0.0.1:" and the port bound.
  const std::string& host() const { return host_; }
  int port() const { return srv_->port(); }
  std::string url() const { return "http://" + host_; }
  const std::string& cookieName() const { return cookieName_; }

  // The frame's tasks (maintenance, the delayed close, the signal stop, the opener); their
  // context is the console's run context.
  taskGroup& tasks() { return tasks_; }

  struct runOptions {
    bool open = true;  // open the browser on the address
    // Called after the address is printed, in place of the opening (the background service
    // opens the page only for a new device connection). Optional.
    std::function<void()> opening;
    // Cancelled on SIGINT or SIGTERM: the console then stops as after "/api/close". Optional.
    context::ptr stop;
  };
  // Prints the address and the notice, opens the browser, and serves until stopped.
  result<> run(const runOptions& o, std::ostream& out);
  // Serves until stopped; fails only on a serving error other than the stop.
  result<> serve() { return srv_->serve(); }
  // Waits until every connection's thread has ended and been joined.
  void awaitConnectionsEnded() { srv_->awaitConnectionsEnded(); }
  // The graceful stop: ends serving, waiting at most shutdownLimit for requests in progress.
  // From any thread but a request handler's.
  void stop();
  // Cancels the run context and joins every task of the frame. Not from one of its tasks.
  void close() { tasks_.close(); }

 private:
  consoleFrame(const consoleValues& values, consoleRoutes routes, std::string token);
  void stopOn(const context::ptr& signal);

  // Admission of one request in its fixed order, then the page files, the relay or the API.
  void admit(request& r, response& w);
  void serveAPI(request& r, response& w);
  void servePost(request& r, response& w);
  void servePage(request& r, response& w);
  void refuse(response& w, const refusal& why);
  void closeConsole(response& w);

  const consoleValues values_;
  const consoleRoutes routes_;
  const std::string token_;
  // Set once after binding, before serving starts.
  std::string host_;
  std::string cookieName_;
  taskGroup tasks_;
  std::unique_ptr<server> srv_;  // last: its connections end before the members above go
};

}  // namespace quorvex::http
