// Test fixtures of the runtime console: a console over the in-process Tolva in a throw-away home.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dev/emulator/in_process_board.h"
#include "dev/emulator/tolva.h"
#include "dev/sign/development_key.h"
#include "dev/sign/signer.h"
#include "host/common/clock.h"
#include "host/common/encoding.h"
#include "host/common/test_clock.h"
#include "host/common/test_files.h"
#include "host/runtime/authorization_flow.h"
#include "host/runtime/configuration_actions.h"
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/maintenance_task.h"
#include "host/runtime/operation_runner.h"
#include "host/runtime/runtime_console.h"
#include "host/runtime/tool_actions.h"
#include "host/settings/backup.h"
#include "host/settings/files.h"

namespace quorvex::runtime {

// What a test needs of the console that its public side cannot give: an ACTIVE session, which
// only authorization makes, and that is not built yet.
struct runtimeConsoleTestAccess {
  static void activate(runtimeConsole& c, std::string code, clock::timePoint expires) {
    std::lock_guard lock(c.mu);
    std::string secret = "secret-" + code;
    c.session_.open(std::move(code), std::move(secret));
    c.session_.activate(expires);
    c.state_.active = true;
    c.state_.phase = phase::active;
  }
  // The device link's lock, which an observation of a STATUS reply needs held.
  static mutex& link(runtimeConsole& c) { return c.link_.serialMu; }
  // The device link itself, for the waits that run over it.
  static deviceLink& device(runtimeConsole& c) { return c.link_; }
  // The identities the console read.
  static const std::string& proxyToken(runtimeConsole& c) { return c.proxyToken_; }
  static const std::string& hostID(runtimeConsole& c) { return c.hostID_; }
  // The connection attempt that authorization would have recorded.
  static std::uint64_t generation(runtimeConsole& c) {
    std::lock_guard lock(c.mu);
    return c.session_.generation();
  }
};

namespace testing {

using namespace std::chrono_literals;
using files::testing::modeOf;
using files::testing::readText;
using files::testing::tempHome;
using files::testing::writeText;

// Divides every duration for the life of the object.
class scaledClock {
 public:
  explicit scaledClock(double divisor) { clock::setScale(divisor); }
  ~scaledClock() { clock::setScale(1); }
  scaledClock(const scaledClock&) = delete;
  scaledClock& operator=(const scaledClock&) = delete;
};

using clock::eventually;

inline json::value parseJSON(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->value : json::value();
}

// A configuration as the device lists it.
inline json::value stored(std::string id, std::string name, std::string target = "codex") {
  return json::object{{"kind", "configuration"},
                      {"schema", 1},
                      {"id", id},
                      {"revision", 1},
                      {"supplier", "Acme"},
                      {"name", std::move(name)},
                      {"target_cli", target},
                      {"model", "model-1"},
                      {"gateway", "gw"},
                      {"package_hash", "hash-" + id}};
}

// A configuration signed with the development key, which the emulated device trusts; the device
// stores it under the SHA-256 of its payload.
inline constexpr std::string_view acmePayload =
    R"({"kind":"configuration","schema":1,"id":"acme-codex","revision":1,"supplier":"Acme",)"
    R"("name":"Acme Codex","target_cli":"codex","model":"gpt-5-codex",)"
    R"("gateway":"http://127.0.0.1:18790","demo":false})";
inline const std::string acmeHash = settings::digest(acmePayload);

struct signedFile {
  std::string payload;    // Base64
  std::string signature;  // hexadecimal
  std::string text;       // the whole file
};
inline const signedFile& acmeSigned() {
  static const signedFile made = [] {
    signedFile f;
    std::ifstream in(sign::developmentKeyFile);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto text = sign::signedEnvelope(acmePayload, key);
    if (!text) throw std::runtime_error(text.error().text());
    auto parsed = json::parse(*text);
    f.payload = parsed->value.text("payload");
    f.signature = parsed->value.text("signature");
    f.text = *text;
    return f;
  }();
  return made;
}

// A configuration with a route for each tool, Claude Code first.
inline json::value storedForBoth(std::string id) {
  json::value v = stored(id, "Both", "claude-code");
  v.set("model", "claude-sonnet-4-5");
  v.set("routes",
        json::array{json::object{{"target_cli", "claude-code"}, {"model", "claude-sonnet-4-5"}},
                    json::object{{"target_cli", "codex"}, {"model", "gpt-5-codex"}}});
  return v;
}

// A tool's route pointed at a relay on 127.0.0.1:port, as a runtime connection writes it.
inline settings::Profile relayRoute(const std::string& target, int port) {
  const bool claude = target == "claude-code";
  return {.ID = "earlier",
          .Name = "Earlier",
          .Target = target,
          .Protocol = claude ? "anthropic-messages" : "openai-responses",
          .BaseURL = "http://127.0.0.1:" + std::to_string(port) + (claude ? "" : "/v1"),
          .Model = claude ? "claude-sonnet-4-5" : "gpt-5-codex",
          .Auth = "bearer",
          .Key = "earlier-token"};
}

// A tool's route straight to a provider, as the local console or the terminal writes it.
inline settings::Profile providerRoute(const std::string& target) {
  settings::Profile p = relayRoute(target, 0);
  p.ID = "direct";
  p.BaseURL = target == "claude-code" ? "https://api.example.com" : "https://llm.example.net/v1";
  p.Auth = target == "claude-code" ? "api-key" : "bearer";
  p.Key = "sk-provider";
  return p;
}

// Writes the route into the tool's settings with its backup, as an earlier run would have:
// a runtime connection or an ordinary change. Gives the backup directory.
inline std::string appliedEarlier(const std::string& home, const settings::Profile& route,
                                  bool runtime) {
  auto plan =
      runtime ? settings::prepareRuntimeConnection(home, route) : settings::prepare(home, route);
  EXPECT_TRUE(plan) << plan.error().text();
  if (!plan) return {};
  auto dir = settings::apply(home, *plan);
  EXPECT_TRUE(dir) << dir.error().text();
  return dir ? *dir : std::string();
}

inline constexpr const char* testCsrf =
    "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
inline constexpr const char* testProxyToken =
    "7070707070707070707070707070707070707070707070707070707070707070";

// The emulated device's link with a hook before each command: the hook may answer in the
// device's place (a reply or a failure) or let the command through (nullopt).
class hookedBoard final : public device::runtimeBoard {
 public:
  using hook = std::function<std::optional<result<json::value>>(std::string_view command)>;
  hookedBoard(emulator::tolva& device, hook before) : inner(device), before(std::move(before)) {}
  result<json::value> command(const context::ptr& ctx, std::string_view text) override {
    if (auto answered = before(text)) return *answered;
    return inner.command(ctx, text);
  }

 private:
  emulator::inProcessBoard inner;
  hook before;
};

// A console over an emulated Tolva. Discovery finds `paths`; each open makes a new board over
// the same device and is counted. The service address defaults to a port nothing listens on.
// Public, so that tables of cases can set a test up through it.
class runtimeTest : public ::testing::Test {
 public:
  runtimeOps ops() {
    runtimeOps o;
    o.candidates = [this]() -> result<std::vector<std::string>> { return paths; };
    o.open = [this](const std::string& path) -> result<std::unique_ptr<device::runtimeBoard>> {
      ++opens;
      opened = path;
      return std::unique_ptr<device::runtimeBoard>(std::make_unique<emulator::inProcessBoard>(emu));
    };
    o.automaticStartupInstalled = [](const std::string&) { return false; };
    o.removeAutomaticStartup = [this](const std::string& h) -> result<> {
      std::lock_guard lock(autoStartMu);
      autoStartRemovals.push_back(h);
      return autoStartRemoval;
    };
    o.cliInstalled = [](std::string_view tool) { return tool == "codex"; };
    return o;
  }

  runtimeConsole& start(runtimeOps o, std::string port = "",
                        std::string service = "http://127.0.0.1:9") {
    auto api = server::newAPI(service);
    EXPECT_TRUE(api) << service;
    console =
        std::make_unique<runtimeConsole>(home.path(), std::move(port), testCsrf, testProxyToken,
                                         "host-test", std::move(*api), std::move(o));
    return *console;
  }
  runtimeConsole& start() { return start(ops()); }

  // A started console connected to the device.
  runtimeConsole& connected() {
    runtimeConsole& c = console ? *console : start();
    auto r = c.devices().connect();
    EXPECT_TRUE(r) << r.error().text();
    return c;
  }

  runtimeState state() { return console->snapshot(); }

  // One STATUS reply observed as the maintenance task would.
  result<> observe(const json::value& status) {
    std::lock_guard link(runtimeConsoleTestAccess::link(*console));
    return console->devices().observeDevice(runtimeConsoleTestAccess::device(*console), status);
  }
  // The device's STATUS reply with fields changed.
  json::value statusWith(const json::object& changes) {
    json::value s = emu.status();
    for (const auto& [k, v] : changes) s.set(k, v);
    return s;
  }

  bool tick(long long second, clock::duration later = {}) {
    return console->maintenance().tick(context::background(), clock::now() + later, second);
  }

  // Command words the device has received, e.g. "SESSION_END".
  int receivedCount(std::string_view word) {
    int n = 0;
    for (const std::string& line : emu.received()) {
      if (line.substr(0, line.find(' ')) == word) ++n;
    }
    return n;
  }

  tempHome home;
  emulator::tolva emu;
  std::vector<std::string> paths = {"/dev/cu.usbmodem-emulated"};
  std::atomic<int> opens = 0;
  std::string opened;
  // Removals of automatic startup, asked from a request task, and what they answer.
  std::mutex autoStartMu;
  std::vector<std::string> autoStartRemovals;
  result<> autoStartRemoval;
  // Last: it goes first, with its tasks, while the device its boards use still exists.
  std::unique_ptr<runtimeConsole> console;
};

}  // namespace testing
}  // namespace quorvex::runtime
