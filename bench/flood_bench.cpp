// The consoles' server under a flood: clients that send part of a request's headers, hold the
// connection and connect again as soon as it is closed. Beside them a page load and a relayed
// call, each on a connection of its own as a browser's or a tool's first request is, probe the
// server one after the other; printed is the share of each answered whole within 1 s, how the
// others ended, and the process's most threads during the flood. The server runs the runtime
// console's limits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/http/server.h"
#include "host/runtime/runtime_console.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr int probesEach = 150;
constexpr auto probeInterval = 50ms;
constexpr auto answeredWithin = 1s;
constexpr auto floodHead = 1s;  // the flood runs alone this long before the first probe

const std::string floodStart = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: flood\r\n";

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The page and a relay-like call: the body read whole, the answer streamed in pieces.
void consoleLike(http::request& r, http::response& w) {
  if (r.path() == "/v1/messages") {
    auto body = r.readBody(64 * 1024);
    if (!body) {
      w.setStatus(400);
      return;
    }
    w.stream("text/event-stream", [](http::streamWriter& out) {
      for (int i = 0; i < 3; ++i) {
        if (!out.write("event: delta\ndata: {\"text\":\"piece\"}\n\n")) return;
      }
    });
    return;
  }
  w.setBody(std::string(1024, 'p'), "text/html; charset=utf-8");
}

// Holds `clients` connections with half-sent headers on one thread, connecting again whenever
// the server closes one, until stopped.
class flood {
 public:
  flood(int port, int clients) : addr_(loopbackAddress(port)), slots_(clients) {
    thread_ = std::thread([this] { run(); });
  }
  ~flood() {
    stop_ = true;
    thread_.join();
    for (auto& s : slots_) {
      if (s.fd >= 0) ::close(s.fd);
    }
  }
  long long connections() const { return connections_.load(); }
  long long connectFailures() const { return connectFailures_.load(); }

 private:
  struct slot {
    int fd = -1;
    bool connected = false;
  };

  void open(slot& s) {
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s.fd < 0) return;
    ::fcntl(s.fd, F_SETFL, O_NONBLOCK);
    s.connected = false;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) == 0) {
      started(s);
    } else if (errno != EINPROGRESS) {
      ++connectFailures_;
      drop(s);
    }
  }
  void started(slot& s) {
    s.connected = true;
    ++connections_;
    (void)::send(s.fd, floodStart.data(), floodStart.size(), MSG_NOSIGNAL);
  }
  void drop(slot& s) {
    ::close(s.fd);
    s.fd = -1;
  }

  void run() {
    std::vector<pollfd> fds(slots_.size());
    char sink[4096];
    while (!stop_) {
      bool empty = false;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].fd < 0) open(slots_[i]);
        empty = empty || slots_[i].fd < 0;
        fds[i] = {slots_[i].fd, static_cast<short>(slots_[i].connected ? POLLIN : POLLOUT), 0};
      }
      if (::poll(fds.data(), fds.size(), empty ? 10 : 100) <= 0) continue;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        slot& s = slots_[i];
        if (s.fd < 0 || fds[i].revents == 0) continue;
        if (!s.connected) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0) {
            ++connectFailures_;
            drop(s);
          } else {
            started(s);
          }
          continue;
        }
        // A 503, or the end: read what came; closed, the client is back at once.
        ssize_t n;
        while ((n = ::recv(s.fd, sink, sizeof sink, 0)) > 0) {
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) drop(s);
      }
    }
  }

  const sockaddr_in addr_;
  std::vector<slot> slots_;
  std::atomic<bool> stop_ = false;
  std::atomic<long long> connections_ = 0;
  std::atomic<long long> connectFailures_ = 0;
  std::thread thread_;
};

// How a probe ended.
enum class outcome { answered, refused, closedUnanswered, late, noConnection };

struct probeResult {
  outcome how;
  steady::duration took;
};

// One request on a new connection: answered when the whole answer (status 200, then the server's
// close) was in within the limit.
probeResult probe(int port, const std::string& request) {
  auto start = steady::now();
  auto deadline = start + answeredWithin;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {outcome::noConnection, {}};
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  sockaddr_in addr = loopbackAddress(port);
  auto waitFor = [&](short events) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
    pollfd p{fd, events, 0};
    return left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0;
  };
  std::string reply;
  bool connected = false, ended = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
      (errno == EINPROGRESS && waitFor(POLLOUT))) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    connected = err == 0;
    if (connected && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(request.size())) {
      char buf[4096];
      while (waitFor(POLLIN)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        reply.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  auto took = steady::now() - start;
  if (!connected) return {outcome::noConnection, took};
  if (reply.starts_with("HTTP/1.1 503 ")) return {outcome::refused, took};
  if (!ended || took > answeredWithin) return {outcome::late, took};
  if (!reply.starts_with("HTTP/1.1 200 ")) return {outcome::closedUnanswered, took};
  return {outcome::answered, took};
}

struct probeResults {
  int answered = 0;
  int refused = 0, closedUnanswered = 0, late = 0, noConnection = 0;
  std::vector<steady::duration> times;  // of the answered ones
};

probeResults probeRepeatedly(int port, const std::string& request) {
  probeResults r;
  for (int i = 0; i < probesEach; ++i) {
    auto next = steady::now() + probeInterval;
    probeResult p = probe(port, request);
    switch (p.how) {
      case outcome::answered:
        ++r.answered;
        r.times.push_back(p.took);
        break;
      case outcome::refused:
        ++r.refused;
        break;
      case outcome::closedUnanswered:
        ++r.closedUnanswered;
        break;
      case outcome::late:
        ++r.late;
        break;
      case outcome::noConnection:
        ++r.noConnection;
        break;
    }
    std::this_thread::sleep_until(next);
  }
  std::sort(r.times.begin(), r.times.end());
  return r;
}

double quantileMs(const std::vector<steady::duration>& sorted, double q) {
  if (sorted.empty()) return 0;
  auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
  return std::chrono::duration<double, std::milli>(sorted[at]).count();
}

long threadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  }
  return 0;
}

void partialHeaderFlood(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  http::serverOptions options;
  options.limits = runtime::consoleLimits();
  auto listened = http::server::listen(options, consoleLike);
  if (!listened) {
    state.SkipWithError(listened.error().text().c_str());
    return;
  }
  auto& srv = **listened;
  std::thread serving([&] { (void)srv.serve(); });
  const int port = srv.port();
  const std::string page = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string body = R"({"model":"m","stream":true,"messages":[]})";
  const std::string relay =
      "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;

  for (auto _ : state) {
    probeResults pages, relays;
    long peakThreads = 0;
    long long made = 0, failedConnects = 0;
    {
      flood f(port, clients);
      std::atomic<bool> probing = true;
      std::thread sampler([&] {
        while (probing) {
          peakThreads = std::max(peakThreads, threadsNow());
          std::this_thread::sleep_for(100ms);
        }
      });
      std::this_thread::sleep_for(floodHead);
      std::thread relayProber([&] { relays = probeRepeatedly(port, relay); });
      pages = probeRepeatedly(port, page);
      relayProber.join();
      probing = false;
      sampler.join();
      made = f.connections();
      failedConnects = f.connectFailures();
    }
    auto share = [](const probeResults& r) { return 100.0 * r.answered / probesEach; };
    std::printf(
        "%d flooding clients, %lld flood connections made (%lld failed to connect), "
        "at most %ld threads in the process\n",
        clients, made, failedConnects, peakThreads);
    for (auto [name, r] :
         {std::pair<const char*, const probeResults*>{"page", &pages}, {"relay", &relays}}) {
      std::printf(
          "%-5s probes answered within 1 s: %d/%d (%.1f %%), p50 %.1f ms, p99 %.1f ms; "
          "503: %d, closed unanswered: %d, late: %d, not connected: %d\n",
          name, r->answered, probesEach, share(*r), quantileMs(r->times, 0.5),
          quantileMs(r->times, 0.99), r->refused, r->closedUnanswered, r->late, r->noConnection);
    }
    state.counters["page_in_1s_%"] = share(pages);
    state.counters["relay_in_1s_%"] = share(relays);
    state.counters["peak_threads"] = static_cast<double>(peakThreads);
  }
  (void)srv.shutdown(2s);
  serving.join();
}
BENCHMARK(partialHeaderFlood)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quorvex

BENCHMARK_MAIN();
