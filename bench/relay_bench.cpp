// The relay's own cost: a tool's request through the runtime console, beside the three exchanges
// that every relayed request must make (the service's challenge, the device's proof and the
// service's call), each timed alone against the same in-process emulators on 127.0.0.1. For
// scale, the call alone made directly and through nginx as a plain reverse proxy; and the delay of
// each streamed piece, from the provider writing it to the tool having it, along the same paths.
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

#include "dev/emulator/in_process_board.h"
#include "dev/service/service.h"
#include "host/common/encoding.h"
#include "host/common/process.h"
#include "host/http/console_frame.h"
#include "host/runtime/runtime_console.h"
#include "host/settings/files.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

constexpr const char* model = "model-1";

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

std::string requestBody(bool stream = false) {
  json::object body{{"model", model},
                    {"max_tokens", 16},
                    {"messages", json::array{json::object{{"role", "user"}, {"content", "hi"}}}}};
  if (stream) body.emplace_back("stream", true);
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
    ops.candidates = []() -> result<std::vector<std::string>> {
      return std::vector<std::string>{"in-process"};
    };
    ops.open = [this](const std::string&) -> result<std::unique_ptr<device::runtimeBoard>> {
      return std::unique_ptr<device::runtimeBoard>(
          std::make_unique<emulator::inProcessBoard>(device));
    };
    auto api = server::newAPI(*base);
    token = std::string(64, '7');
    console = std::make_unique<runtime::runtimeConsole>(home.string(), "", std::string(64, 'c'),
                                                        token, "bench-host", *api, ops);
    auto f =
        http::consoleFrame::listen(runtime::runtimeValues(), console->routes(), console->csrf(), 0);
    if (!f || !console->connect() || !console->authorize()) return;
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
  }
  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::ranges::sort(samples_);
    auto at = [&](double q) {
      return samples_[static_cast<std::size_t>(q * (samples_.size() - 1))];
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
  }

 private:
  std::vector<double> samples_;
};

stack& theStack() {
  static stack s;
  return s;
}

void relayedRequest(benchmark::State& state) {
  stack& s = theStack();
  if (!s.ready) return state.SkipWithError("the session did not become ACTIVE");
  httplib::Client client("127.0.0.1", s.frame->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as the tools do: no wait for the headers' acknowledgement
  httplib::Headers headers{{"Host", s.frame->host()}, {"Authorization", "Bearer " + s.token}};
  const std::string body = requestBody();
  latencies took;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/v1/messages", headers, body, "application/json");
    took.add(std::chrono::steady_clock::now() - start);
    if (!res || res->status != 200) return state.SkipWithError("the relay did not answer 200");
  }
  took.report(state);
}
BENCHMARK(relayedRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same three exchanges, made directly: what the relay cannot avoid.
void threeExchanges(benchmark::State& state) {
  stack& s = theStack();
  if (!s.ready) return state.SkipWithError("the session did not become ACTIVE");
  auto api = *server::newAPI(s.svc.base());
  server::httpClient client;
  emulator::inProcessBoard board(s.device);
  auto session = s.svc.runtimeSessions().back();
  const std::string body = requestBody();
  latencies took;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto challenge = api.postContext(context::background(), "runtime/challenge",
                                     json::object{{"body_hash", settings::digest(body)},
                                                  {"code", session.code},
                                                  {"path", "/v1/messages"},
                                                  {"poll_secret", session.pollSecret}});
    if (!challenge) return state.SkipWithError("challenge failed");
    auto proof = board.command(context::background(),
                               device::cmd::sessionProve(*challenge->find("challenge")));
    if (!proof) return state.SkipWithError("proof failed");
    json::value call = json::object{{"body", encoding::base64Encode(body)},
                                    {"code", session.code},
                                    {"poll_secret", session.pollSecret},
                                    {"proof", *proof},
                                    {"request_id", *challenge->find("request_id")}};
    std::string reply;
    auto sent = client.post(
        context::background(),
        {.url = s.svc.base() + "/api/runtime/call",
         .headers = {"Content-Type: application/json"},
         .body = json::write(call),
         .timeout = std::nullopt},
        [](int status, std::string_view) { return status == 200; },
        [&reply](std::string_view piece) {
          reply.append(piece);
          return true;
        });
    took.add(std::chrono::steady_clock::now() - start);
    if (!sent || reply.empty()) return state.SkipWithError("call failed");
  }
  took.report(state);
}
BENCHMARK(threeExchanges)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A port that was free a moment ago.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
        << "/body;\n  proxy_temp_path " << d << "/proxy;\n  server {\n    listen 127.0.0.1:" << port
        << ";\n    location / {\n      proxy_pass " << upstream
        << ";\n      proxy_buffering off;\n    }\n  }\n}\n";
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

nginxProxy& theProxy() {
  static nginxProxy p(theStack().svc.base());
  return p;
}

// A challenge for body and the device's proof of it: the call's request body, ready to send.
result<std::string> provenCall(stack& s, const std::string& body) {
  auto api = server::newAPI(s.svc.base());
  if (!api) return fail(api.error());
  auto session = s.svc.runtimeSessions().back();
  auto challenge = api->postContext(context::background(), "runtime/challenge",
                                    json::object{{"body_hash", settings::digest(body)},
                                                 {"code", session.code},
                                                 {"path", "/v1/messages"},
                                                 {"poll_secret", session.pollSecret}});
  if (!challenge) return fail(challenge.error());
  emulator::inProcessBoard board(s.device);
  auto proof = board.command(context::background(),
                             device::cmd::sessionProve(*challenge->find("challenge")));
  if (!proof) return fail(proof.error());
  return json::write(json::object{{"body", encoding::base64Encode(body)},
                                  {"code", session.code},
                                  {"poll_secret", session.pollSecret},
                                  {"proof", *proof},
                                  {"request_id", *challenge->find("request_id")}});
}

// The call alone, its challenge and proof made beforehand, to the service at port: directly or
// through the proxy.
void callAlone(benchmark::State& state, int port) {
  stack& s = theStack();
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string body = requestBody();
  latencies took;
  for (auto _ : state) {
    state.PauseTiming();
    auto call = provenCall(s, body);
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
  callAlone(state, std::stoi(s.svc.base().substr(s.svc.base().rfind(':') + 1)));
}
BENCHMARK(callDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();

void callThroughNginx(benchmark::State& state) {
  if (!theStack().ready) return state.SkipWithError("the session did not become ACTIVE");
  if (!theProxy().running) return state.SkipWithError("nginx is not installed or did not start");
  callAlone(state, theProxy().port);
}
BENCHMARK(callThroughNginx)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Streamed pieces of one answer: each piece's delay from the provider handing it to its
// connection to the tool having its last byte. Pieces are paced so that each travels alone.
constexpr int streamedPieces = 100;
constexpr auto piecePacing = 2ms;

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
  latencies delays;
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
      auto call = provenCall(s, body);
      if (!call) return state.SkipWithError("no proof");
      req.path = "/api/runtime/call";
      req.body = *call;
    }
    // Each event ends with a blank line; its arrival is when that line's last byte came.
    std::vector<std::chrono::steady_clock::time_point> arrived;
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
  }
  delays.report(state);
}
BENCHMARK_CAPTURE(pieceDelay, relay, path::relay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pieceDelay, direct, path::direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pieceDelay, nginx, path::nginx)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
