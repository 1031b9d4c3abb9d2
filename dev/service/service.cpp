#include "dev/service/service.h"

#include <httplib.h>

#include <atomic>
#include <thread>

#include "dev/service/connections.h"
#include "dev/service/control.h"
#include "dev/service/json_reply.h"
#include "dev/service/runtime_call.h"
#include "dev/service/service_state.h"
#include "host/http/stoppable_server.h"
#include "host/http/thread_queue.h"

namespace quorvex::service {
namespace {

// How long an idle connection is kept, as cpp-httplib and many services do by default.
constexpr int keepAliveSeconds = 5;

// Bytes of the over-long reply: one more than the host reads as data.
constexpr std::size_t oversizeBytes = 16385;

// The empty object {"pad":""} takes 10 bytes, so 16375 letters fill it up to 16385 in all.
std::string oversizeObject() {
  std::string pad(oversizeBytes - std::string_view(R"({"pad":""})").size(), 'x');
  return R"({"pad":")" + pad + R"("})";
}

// Answers in place of the route when the fault says so; false when the route should answer.
bool applyFault(const fault& f, httplib::Response& res) {
  if (!f.location.empty()) {
    res.status = f.status != 0 ? f.status : 302;
    res.set_header("Location", f.location);
    res.set_content("{}", "application/json");
    return true;
  }
  if (f.status == 0 && f.error.empty() && (f.body.empty() || f.body == "drop")) return false;
  res.status = f.status != 0 ? f.status : (f.body.empty() ? 400 : 200);
  if (f.body == "oversize") {
    res.set_content(oversizeObject(), "application/json");
  } else if (f.body == "text") {
    res.set_content("<html><body>Sign in to the network</body></html>", "text/html");
  } else if (f.body == "null" || f.body == "array") {
    res.set_content(f.body == "null" ? "null" : "[]", "application/json");
  } else {
    json::value body = json::object{};
    if (!f.error.empty()) body.set("error", f.error);
    res.set_content(json::write(body), "application/json");
  }
  return true;
}

}  // namespace

reply failure(int status, std::string_view code) {
  return {status, json::object{{"error", std::string(code)}}};
}

// The caller must hold the mutex. The first match in order of injection wins, so a later fault for
// the same path waits until the earlier one is used up.
std::optional<fault> service::state::takeFault(std::string_view path) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->path.empty() && it->path != path) continue;
    fault f = *it;
    // With times 2, the first call lowers it to 1 and the second to 0, which erases the entry; 0
    // from the start is left alone. The copy f is taken before, as erasing destroys the entry.
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return f;
  }
  return std::nullopt;
}

// The alphabet must not be empty, or size() - 1 would wrap around. The generator is shared state,
// so callers hold the mutex.
std::string service::state::randomText(std::string_view alphabet, std::size_t n) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[pick(random)];
  return out;
}

struct service::server {
  quorvex::http::stoppable<httplib::Server> http;
  std::thread listener;
  int port = 0;
};

service::service(options o)
    : opts(o), s(std::make_shared<state>()), srv(std::make_unique<server>()) {
  addPairingRoutes(*this, *s);
  addRuntimeRoutes(*this, *s);
  addChallengeRoute(*this, *s);
}

// The listener thread uses this object, so it must be joined before the members are destroyed.
service::~service() { stop(); }

namespace {

// One API call: logged, then delayed, replaced or answered by its route as the faults say.
// runtime/call is answered apart: its answer is the provider's, not a JSON reply.
void handleAPI(service::state* s, int port, const httplib::Request& req, httplib::Response& res) {
  std::string path = req.matches[1].str();
  json::value body;
  if (auto parsed = json::parse(req.body)) body = std::move(parsed->value);
  std::optional<fault> f;
  route r;
  {
    std::lock_guard lock(s->mu);
    s->calls.push_back({path, body, clock::now()});
    f = s->takeFault(path);
    if (auto it = s->routes.find(path); it != s->routes.end()) r = it->second;
  }
  if (f && f->delay > clock::duration::zero()) {
    std::unique_lock lock(s->mu);
    clock::waitFor(s->changed, lock, f->delay, [&]() REQUIRES(s->mu) { return s->stopping; });
  }
  if (f && applyFault(*f, res)) return;
  if (path == "runtime/call") {
    answerCall(*s, req, body, res);
  } else if (!r) {
    writeJSON(res, 404, json::object{{"error", "not_found"}});
  } else {
    reply answer = r(body);
    writeJSON(res, answer.status, answer.body);
  }
  // Answered, and the answer thrown away with the connection: the client hears nothing.
  if (f && f->body == "drop") dropConnection(port, req.remote_port);
}

}  // namespace

result<std::string> service::start() {
  auto& http = srv->http;
  http.new_task_queue = [] { return new http::threadPerTask; };
  http.set_keep_alive_max_count(opts.keepAlive ? 1000 : 1);
  http.set_keep_alive_timeout(keepAliveSeconds);
  // An answer goes out as its head, then its body: without this, a kept-alive connection holds
  // the body back until the client acknowledges the head, which it delays by 40 ms.
  http.set_tcp_nodelay(true);
  http.Post(R"(/api/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    handleAPI(s.get(), srv->port, req, res);
  });
  addControlEndpoints(http, *this);
  int port = opts.port;
  int bound = port != 0 ? (http.bind_to_port("127.0.0.1", port) ? port : -1)
                        : http.bind_to_any_port("127.0.0.1");
  if (bound < 0) return fail("service: cannot listen on 127.0.0.1:" + std::to_string(port));
  srv->port = bound;
  http.widenBacklog();
  {
    std::lock_guard lock(s->mu);
    s->base = "http://127.0.0.1:" + std::to_string(bound);
  }
  srv->listener = std::thread([this] { srv->http.listen_after_bind(); });
  return base();
}

void service::stop() {
  {
    std::lock_guard lock(s->mu);
    s->stopping = true;
  }
  s->changed.notify_all();
  srv->http.closeListener();
  // Idle keep-alive connections would hold the join up until their time-out.
  if (srv->port != 0) dropConnections(srv->port);
  if (srv->listener.joinable()) srv->listener.join();
}

std::string service::base() const {
  std::lock_guard lock(s->mu);
  return s->base;
}

void service::addRoute(std::string path, route r) {
  std::lock_guard lock(s->mu);
  s->routes[std::move(path)] = std::move(r);
}

// Gives a copy, so a wrapper can keep the old route and be put in its place with addRoute.
route service::routeFor(std::string_view path) const {
  std::lock_guard lock(s->mu);
  auto it = s->routes.find(path);
  return it == s->routes.end() ? route{} : it->second;
}

void service::inject(fault f) {
  std::lock_guard lock(s->mu);
  s->faults.push_back(std::move(f));
}

void service::clearFaults() {
  std::lock_guard lock(s->mu);
  s->faults.clear();
}

std::vector<call> service::calls() const {
  std::lock_guard lock(s->mu);
  return s->calls;
}

// Works on the copy from calls(), so it takes no lock of its own.
std::vector<std::string> service::callPaths() const {
  std::vector<std::string> paths;
  for (const call& c : calls()) paths.push_back(c.path);
  return paths;
}

void service::clearCalls() {
  std::lock_guard lock(s->mu);
  s->calls.clear();
}

}  // namespace quorvex::service
