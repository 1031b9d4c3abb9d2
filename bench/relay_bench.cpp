// The relay's own cost: a tool's request through the runtime console, beside the three exchanges
// that every relayed request must make (the service's challenge, the device's proof and the
// service's call), each timed alone against the same in-process emulators on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "dev/emulator/in_process_board.h"
#include "dev/service/service.h"
#include "host/common/encoding.h"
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

std::string requestBody() {
  return json::write(
      json::object{{"model", model},
                   {"max_tokens", 16},
                   {"messages", json::array{json::object{{"role", "user"}, {"content", "hi"}}}}});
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
  service::service svc;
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

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
