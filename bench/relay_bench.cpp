// The relay's own cost as gateway users compare gateways: a tool's request through the runtime
// console beside the three exchanges that every relayed request must make (the service's
// challenge, the device's proof, the service's call), made directly, the two taking turns in one
// run; at one client with bodies of 1 KB and 50 KB, and at 8 and 64 clients at once. The device
// is the emulated Tolva on pseudo-terminals, as a real one is reached (the console's and, for the
// direct exchanges, a second one onto the same device). For scale, the call alone directly and
// through nginx (proxy_pass with kept-alive upstream connections, buffering off); and each
// streamed piece's delay and the time to the first piece along the same paths.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "dev/emulator/pty_server.h"
#include "dev/service/service.h"
#include "host/common/process.h"
#include "host/device/board.h"
#include "host/http/console_frame.h"
#include "host/runtime/authorization_flow.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/relay_call.h"
#include "host/runtime/runtime_console.h"
#include "host/settings/files.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// The device's configuration and the request bodies both take the model's name from here, so the
// two cannot drift apart.
constexpr const char* model = "model-1";

// The one package the emulated device holds. The stack's constructor stores it on the device
// before the console connects.
json::value configuration() {
  return json::object{{"kind", "configuration"},
                      {"schema", 1},
                      {"id", "bench"},
                      {"revision", 1},
                      {"supplier", "Bench"},
                      {"name", "Bench"},
                      {"target_cli", "claude-code"},
                      {"model", model},
                      {"gateway", "gw"},
                      {"package_hash", "hash-bench"}};
}

// A request of about bytes bytes: its prompt fills the rest.
std::string requestBody(bool stream = false, std::size_t bytes = 0) {
  json::object body{{"model", model}, {"max_tokens", 16}};
  if (stream) body.emplace_back("stream", true);
  std::size_t around = json::write(body).size() + 64;
  std::string prompt(bytes > around ? bytes - around : 2, 'x');
  body.emplace_back("messages",
                    json::array{json::object{{"role", "user"}, {"content", std::move(prompt)}}});
  return json::write(body);
}

// An authorized console served on 127.0.0.1, with its device and service in-process.
struct stack {
  stack() : home(std::filesystem::temp_directory_path() / "quorvex-relay-bench") {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    clock::setScale(50);  // the phone's polls and BOOT in milliseconds
    auto base = svc.start();
    if (!base) return;
    device.setPackages({configuration()});
    device.setAutoPress(1s);
    runtime::runtimeOps ops = runtime::systemOps();
    auto consolePty = emulator::ptyServer::start(device);
    auto directPty = emulator::ptyServer::start(device);
    if (!consolePty || !directPty) return;
    forConsole = std::move(*consolePty);
    forDirect = std::move(*directPty);
    ops.candidates = [path = forConsole->path()]() -> result<std::vector<std::string>> {
      return std::vector<std::string>{path};
    };
    auto api = server::newAPI(*base);
    token = std::string(64, '7');
    console = std::make_unique<runtime::runtimeConsole>(home.string(), "", std::string(64, 'c'),
                                                        token, "bench-host", *api, ops);
    auto f = http::consoleFrame::listen(runtime::runtimeValues(), runtimeRoutes(*console),
                                        console->csrf(), 0);
    if (!f || !console->devices().connect() || !console->authorization().authorize()) return;
    frame = std::move(*f);
    serving = std::thread([this] { (void)frame->serve(); });
    for (int i = 0; i < 500 && console->snapshot().authorization_url.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    (void)svc.setRuntimeStatus("", "approved");
    for (int i = 0; i < 500 && !console->snapshot().active; ++i) std::this_thread::sleep_for(10ms);
    clock::setScale(1);
    ready = console->snapshot().active;
  }
  ~stack() {
    if (frame) frame->stop();
    if (serving.joinable()) serving.join();
    console.reset();
    std::filesystem::remove_all(home);
  }

  std::filesystem::path home;
  // Kept-alive connections, as a real service has: the relay is measured, not the emulator.
  service::service svc{{.keepAlive = true}};
  emulator::tolva device;
  std::unique_ptr<emulator::ptyServer> forConsole, forDirect;
  std::string token;
  std::unique_ptr<runtime::runtimeConsole> console;
  std::unique_ptr<http::consoleFrame> frame;
  std::thread serving;
  bool ready = false;
};

// Per-request latencies, reported as the median and the 99th percentile beside the mean.
class latencies {
 public:
  void add(std::chrono::steady_clock::duration d) {
    samples_.push_back(std::chrono::duration<double, std::micro>(d).count());
    sorted_ = false;
  }
  void merge(const latencies& other) {
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
    sorted_ = false;
  }
  // The q-th quantile in microseconds.
  double at(double q) {
    if (samples_.empty()) return 0;
    if (!sorted_) std::ranges::sort(samples_);
    sorted_ = true;
    return samples_[static_cast<std::size_t>(q * double(samples_.size() - 1))];
  }
  void report(benchmark::State& state, const std::string& prefix = "") {
    if (samples_.empty()) return;
    state.counters[prefix + "p50_us"] = at(0.5);
    state.counters[prefix + "p99_us"] = at(0.99);
  }

 private:
  std::vector<double> samples_;
  bool sorted_ = false;
};

// Built on the first call and shared by the benchmarks after it, so its setup falls outside every
// timed loop. A setup that failed is not tried again: each later benchmark is skipped too.
stack& theStack() {
  static stack s;
  return s;
}

// The three exchanges made directly, with a device link of their own onto the same Tolva. Proofs
// take turns, as the console's do under its serial lock.
class directPath {
 public:
  explicit directPath(stack& s)
      : api(*server::newAPI(s.svc.base())), session(s.svc.runtimeSessions().back()) {
    auto b = device::openBoard(s.forDirect->path());
    if (b) board = std::move(*b);
  }
  bool ready() const { return board != nullptr; }

  // The challenge and the proof: the call's body, ready to send.
  result<std::string> provenCall(const std::string& body) {
    auto challenge = api.postContext(context::background(), "runtime/challenge",
                                     json::object{{"body_hash", settings::digest(body)},
                                                  {"code", session.code},
                                                  {"path", "/v1/messages"},
                                                  {"poll_secret", session.pollSecret}});
    if (!challenge) return fail(challenge.error());
    result<json::value> proof = fail("no device");
    {
      std::lock_guard lock(deviceMu);
      proof = board->command(context::background(),
                             device::cmd::sessionProve(*challenge->find("challenge")));
    }
    if (!proof) return fail(proof.error());
    // Written as the relay writes it, so that both paths pay the same for the call's body.
    return runtime::runtimeCallBody(body, session.code, session.pollSecret, *proof,
                                    *challenge->find("request_id"));
  }

  // All three, the reply read whole.
  bool exchange(const std::string& body) {
    auto call = provenCall(body);
    if (!call) return false;
    std::string reply;
    auto sent = client.post(
        context::background(),
        {.url = api.base + "/api/runtime/call",
         .headers = {"Content-Type: application/json"},
         .body = std::move(*call),
         .timeout = std::nullopt},
        [](int status, std::string_view) { return status == 200; },
        [&reply](std::string_view piece) {
          reply.append(piece);
          return true;
        });
    return sent && !reply.empty();
  }

 private:
  server::API api;
  server::httpClient client;
  service::runtimeSession session;
  std::mutex deviceMu;
  std::unique_ptr<device::Board> board;
};

directPath& theDirectPath() {
  static directPath d(theStack());
  return d;
}

// A tool's client of the console, keeping its connection as the tools do.
struct toolClient {
  explicit toolClient(stack& s)
      : http("127.0.0.1", s.frame->port()),
        headers{{"Host", s.frame->host()}, {"Authorization", "Bearer " + s.token}} {
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);  // as the tools do: no wait for the headers' acknowledgement
  }
  bool request(const std::string& body) {
    auto res = http.Post("/v1/messages", headers, body, "application/json");
    return res && res->status == 200;
  }
  httplib::Client http;
  httplib::Headers headers;
};

template <class Fn>
bool timed(latencies& into, Fn&& fn) {
  auto start = std::chrono::steady_clock::now();
  bool ok = fn();
  into.add(std::chrono::steady_clock::now() - start);
  return ok;
}

// The relay's added cost at one client: a relayed request and the three exchanges made
// directly take turns, so that both see the same machine; the body's size is the argument.
void relayAdded(benchmark::State& state) {
  stack& s = theStack();
  if (!s.ready || !theDirectPath().ready()) return state.SkipWithError("no ACTIVE session");
  toolClient tool(s);
  const std::string body = requestBody(false, std::size_t(state.range(0)));
  latencies relayed, direct;
  for (auto _ : state) {
    if (!timed(relayed, [&] { return tool.request(body); })) {
      return state.SkipWithError("the relay did not answer 200");
    }
    if (!timed(direct, [&] { return theDirectPath().exchange(body); })) {
      return state.SkipWithError("the direct exchanges failed");
    }
  }
  relayed.report(state, "relayed_");
  direct.report(state, "direct_");
  state.counters["added_p50_us"] = relayed.at(0.5) - direct.at(0.5);
  state.counters["added_p99_us"] = relayed.at(0.99) - direct.at(0.99);
}
BENCHMARK(relayAdded)->Arg(1024)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same at several clients at once: each round, every client makes a relayed request, then
// every client the direct exchanges; the argument is the number of clients.
void relayConcurrent(benchmark::State& state) {
  stack& s = theStack();
  if (!s.ready || !theDirectPath().ready()) return state.SkipWithError("no ACTIVE session");
  const int clients = int(state.range(0));
  std::vector<std::unique_ptr<toolClient>> tools;
  for (int i = 0; i < clients; ++i) tools.push_back(std::make_unique<toolClient>(s));
  const std::string body = requestBody(false, 1024);
  latencies relayed, direct;
  std::mutex mu;
  bool failed = false;
  auto round = [&](latencies& into, const std::function<bool(int)>& one) {
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        latencies mine;
        bool ok = timed(mine, [&] { return one(i); });
        std::lock_guard lock(mu);
        into.merge(mine);
        failed |= !ok;
      });
    }
    for (auto& t : threads) t.join();
  };
  for (auto _ : state) {
    round(relayed, [&](int i) { return tools[i]->request(body); });
    round(direct, [&](int) { return theDirectPath().exchange(body); });
    if (failed) return state.SkipWithError("a request failed");
  }
  relayed.report(state, "relayed_");
  direct.report(state, "direct_");
  state.counters["p99_ratio"] = relayed.at(0.99) / direct.at(0.99);
}
BENCHMARK(relayConcurrent)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// A port that was free a moment ago.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which makes bind choose a free one; getsockname then reads back which it
  // was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// nginx (one worker) in front of the service as a plain reverse proxy with buffering off, on a
// temporary configuration. Not running when nginx is not installed.
struct nginxProxy {
  explicit nginxProxy(const std::string& upstream)
      : dir(std::filesystem::temp_directory_path() / "quorvex-relay-bench-nginx") {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    port = freePort();
    std::string d = dir.string();
    std::ofstream(dir / "nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << d << "/nginx.pid;\nerror_log " << d
        << "/error.log;\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path " << d
        << "/body;\n  proxy_temp_path " << d << "/proxy;\n  upstream service {\n    server "
        << upstream.substr(upstream.find("://") + 3)
        << ";\n    keepalive 16;\n  }\n  server {\n    listen 127.0.0.1:" << port
        << ";\n    location / {\n      proxy_pass http://service;\n      proxy_http_version 1.1;"
           "\n      proxy_set_header Connection \"\";\n      proxy_buffering off;\n    }\n  }\n}\n";
    auto started = process::child::start(
        {"nginx", "-c", (dir / "nginx.conf").string(), "-e", (dir / "error.log").string()});
    if (!started) return;
    nginx.emplace(std::move(*started));
    httplib::Client probe("127.0.0.1", port);
    for (int i = 0; i < 100 && !running; ++i) {
      running = static_cast<bool>(probe.Get("/"));
      if (!running) std::this_thread::sleep_for(20ms);
    }
  }
  ~nginxProxy() {
    if (nginx) nginx->kill();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  int port = 0;
  std::optional<process::child> nginx;
  bool running = false;
};

// Calling theStack() in the initializer finishes the stack first, and statics are destroyed in
// reverse, so nginx is gone before the service behind it. Nothing is started until a benchmark
// asks for the proxy.
nginxProxy& theProxy() {
  static nginxProxy p(theStack().svc.base());
  return p;
}

// The call alone, its challenge and proof made beforehand, to the service at port: directly or
// through the proxy.
void callAlone(benchmark::State& state, int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string body = requestBody();
  latencies took;
  for (auto _ : state) {
    state.PauseTiming();
    auto call = theDirectPath().provenCall(body);
    state.ResumeTiming();
    if (!call) return state.SkipWithError("no proof");
    auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/api/runtime/call", *call, "application/json");
    took.add(std::chrono::steady_clock::now() - start);
    if (!res || res->status != 200) return state.SkipWithError("the call did not answer 200");
  }
  took.report(state);
}

void callDirect(benchmark::State& state) {
  stack& s = theStack();
  if (!s.ready) return state.SkipWithError("the session did not become ACTIVE");
  // The port is what follows the last colon: a base ending in :4321 gives 4321. Searching from the
  // end passes over the colon of the scheme.
  callAlone(state, std::stoi(s.svc.base().substr(s.svc.base().rfind(':') + 1)));
}
BENCHMARK(callDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

void callThroughNginx(benchmark::State& state) {
  // Checked before theProxy(), so that nginx is not launched in front of a stack that failed.
  if (!theStack().ready) return state.SkipWithError("the session did not become ACTIVE");
  if (!theProxy().running) return state.SkipWithError("nginx is not installed or did not start");
  callAlone(state, theProxy().port);
}
BENCHMARK(callThroughNginx)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Streamed pieces of one answer: each piece's delay from the provider handing it to its
// connection to the tool having its last byte. Pieces are paced so that each travels alone.
constexpr int streamedPieces = 100;
// 100 pieces at 2 ms make about 200 ms per answer, so an iteration's time is mostly pacing. The
// result to read is the pair of percentile counters, which stay in microseconds.
constexpr auto piecePacing = 2ms;

// The relay takes the tool's plain request; direct and nginx both take a proven call and differ
// only in port.
enum class path { relay, direct, nginx };

void pieceDelay(benchmark::State& state, path via) {
  stack& s = theStack();
  if (!s.ready) return state.SkipWithError("the session did not become ACTIVE");
  if (via == path::nginx && !theProxy().running) {
    return state.SkipWithError("nginx is not installed or did not start");
  }
  int port = via == path::relay   ? s.frame->port()
             : via == path::nginx ? theProxy().port
                                  : std::stoi(s.svc.base().substr(s.svc.base().rfind(':') + 1));
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string body = requestBody(true);
  latencies delays, first;  // each piece's delay; the request's time to its first piece
  for (auto _ : state) {
    s.svc.controlProvider({.pacing = piecePacing, .deltas = streamedPieces});
    httplib::Request req;
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}};
    if (via == path::relay) {
      req.path = "/v1/messages";
      req.headers.emplace("Authorization", "Bearer " + s.token);
      req.headers.emplace("Host", s.frame->host());
      req.body = body;
    } else {
      auto call = theDirectPath().provenCall(body);
      if (!call) return state.SkipWithError("no proof");
      req.path = "/api/runtime/call";
      req.body = *call;
    }
    // Each event ends with a blank line; its arrival is when that line's last byte came.
    std::vector<std::chrono::steady_clock::time_point> arrived;
    const auto sent = std::chrono::steady_clock::now();
    char last = 0;
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
      auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < n; ++i) {
        if (data[i] == '\n' && last == '\n') arrived.push_back(now);
        last = data[i];
      }
      return true;
    };
    auto res = client.send(req);
    if (!res || res->status != 200) return state.SkipWithError("the stream did not answer 200");
    auto written = s.svc.providerCalls().back().pieceTimes;
    for (std::size_t i = 0; i < std::min(written.size(), arrived.size()); ++i) {
      delays.add(arrived[i] - written[i]);
    }
    if (!arrived.empty()) first.add(arrived.front() - sent);
  }
  delays.report(state);
  first.report(state, "first_piece_");
}
BENCHMARK_CAPTURE(pieceDelay, relay, path::relay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pieceDelay, direct, path::direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pieceDelay, nginx, path::nginx)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
