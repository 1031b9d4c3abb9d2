// The fixture of the tests that run the runtime console: the built quorvex-test against the Tolva
// emulator and a service emulator of its own, driven through its page's API.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/json.h"
#include "tests/e2e/home_fixture.h"

namespace quorvex::e2e {

// The programs' durations are divided by this: a tick is 100 ms, a reconnection attempt 300 ms.
inline constexpr const char* timeScale = "QUORVEX_TEST_TIME_SCALE=10";
// Bounds on what the test waits for; each is several scaled periods of what it waits on.
inline constexpr auto stateWait = 3s;
inline constexpr auto pollEvery = 20ms;

inline std::string sample(const std::string& name) {
  std::ifstream in(std::string(QUORVEX_SOURCE_DIR) + "/dev/samples/" + name);
  std::string line;
  std::getline(in, line);
  return line;
}

inline json::value parsed(std::string_view text) {
  auto p = json::parse(text);
  return p ? p->value : json::value();
}

inline std::vector<std::string> idsOf(const json::value& list) {
  std::vector<std::string> ids;
  if (const json::array* a = list.asArray()) {
    for (const json::value& item : *a) ids.push_back(item.text("id"));
  }
  return ids;
}

struct reply {
  int status = 0;  // 0: no answer
  std::string body;
  json::value value;  // the body parsed, null when it is not JSON
};

class RuntimeConsole : public homeTest {
 protected:
  void SetUp() override {
    homeTest::SetUp();
    link = (home / "tolva-port").string();
    service = std::make_unique<child>(std::vector<std::string>{programPath("quorvex-service")});
    serviceBase = service->readLine().value_or("");
    ASSERT_TRUE(serviceBase.starts_with("http://127.0.0.1:")) << serviceBase << service->err();
  }

  // The emulator, its pseudo-terminal behind the link path; controlled on standard input.
  void startDevice(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {programPath("tolva-emulator"), "--link", link});
    device = std::make_unique<child>(args);
    ASSERT_TRUE(device->readLine().value_or("").starts_with("/dev/")) << device->err();
  }

  std::string control(const std::string& line) {
    device->write(line + "\n");
    return device->readLine().value_or("<no answer>");
  }

  // The emulator's `state` or `received` answer, parsed.
  json::value deviceJSON(const std::string& line) {
    std::string answer = control(line);
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return parsed(answer.size() > 3 ? answer.substr(3) : "");
  }

  std::vector<std::string> received() {
    std::vector<std::string> lines;
    json::value list = deviceJSON("received");
    if (const json::array* a = list.asArray()) {
      for (const json::value& l : *a) lines.push_back(l.asString() ? *l.asString() : "");
    }
    return lines;
  }

  // Stores codex.quorvex on the device the way a user does: copied onto its disk, then BOOT.
  void storeCodexOnDevice() {
    ASSERT_EQ(control("usb-drop codex.quorvex " + sample("codex.quorvex")),
              "ok awaiting_confirmation");
    ASSERT_EQ(control("press"), "ok import");
    ASSERT_EQ(idsOf(*deviceJSON("state").find("packages")),
              std::vector<std::string>{"sample-codex"});
  }

  // Starts the console, reads its address and opens a page session (cookie and CSRF token).
  void startConsole(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "--no-open");
    console = startQuorvex(args, {timeScale, "QUORVEX_TEST_SERVICE=" + serviceBase});
    const std::string prefix = "Local Console: http://127.0.0.1:";
    std::string line;
    while (!line.starts_with(prefix)) {
      auto next = console->readLine();
      ASSERT_TRUE(next.has_value()) << console->out() << console->err();
      line = *next;
    }
    addressLine = line;
    port = std::stoi(line.substr(prefix.size()));
    noticeLine = console->readLine().value_or("");
    openPage();
  }

  void openPage() {
    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    std::string setCookie = page->get_header_value("Set-Cookie");
    std::string name = "quorvex_runtime_127.0.0.1_" + std::to_string(port) + "=";
    ASSERT_TRUE(setCookie.starts_with(name)) << setCookie;
    cookie = setCookie.substr(0, setCookie.find(';'));
    reply boot = get("/api/bootstrap");
    ASSERT_EQ(boot.status, 200) << boot.body;
    csrf = boot.value.text("csrf");
    ASSERT_EQ(cookie, name + csrf);
  }

  reply answer(const httplib::Result& res) {
    if (!res) return {};
    return {res->status, res->body, parsed(res->body)};
  }

  reply get(const std::string& path, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port);
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return answer(client.Get(path, headers));
  }

  reply post(const std::string& path, const json::value& body) {
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers{{"Cookie", cookie}, {"X-QUORVEX-CSRF", csrf}};
    return answer(client.Post(path, headers, json::write(body), "application/json"));
  }

  json::value state() {
    reply r = get("/api/state");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.value;
  }

  // Polls /api/state until until() holds or the bound passes; the last state either way.
  json::value waitState(const std::function<bool(const json::value&)>& until,
                        std::chrono::milliseconds bound = stateWait) {
    auto end = std::chrono::steady_clock::now() + bound;
    json::value s = state();
    while (!until(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(pollEvery);
      s = state();
    }
    return s;
  }

  json::value waitMessage(const std::string& message) {
    return waitState([&](const json::value& s) { return s.text("message") == message; });
  }

  json::value waitConnected(bool connected) {
    return waitState([&](const json::value& s) { return s.flag("connected") == connected; });
  }

  void connectConsole() {
    startDevice();
    startConsole({"--port", link});
    ASSERT_TRUE(waitConnected(true).flag("connected"));
  }

  // The two-route sample saved on the device, and the console connected to it.
  void connectWithTwoRoutes() {
    startDevice();
    ASSERT_EQ(control("usb-drop two.quorvex " + sample("two-routes.quorvex")),
              "ok awaiting_confirmation");
    ASSERT_EQ(control("press"), "ok import");
    startConsole({"--port", link});
    ASSERT_TRUE(waitConnected(true).flag("connected"));
  }

  // A session authorized on a connected console: the service approves through its control line,
  // then BOOT on the device.
  void authorizeThroughService() {
    ASSERT_EQ(post("/api/authorize", json::object{}).status, 200);
    ASSERT_FALSE(
        waitState([](const json::value& v) { return !v.text("authorization_url").empty(); })
            .text("authorization_url")
            .empty());
    service->write("runtime-approve\n");
    ASSERT_TRUE(service->readLine().value_or("").starts_with("ok"));
    ASSERT_EQ(control("await 3000"), "ok session");
    ASSERT_EQ(control("press"), "ok session");
    ASSERT_TRUE(waitState([](const json::value& v) { return v.flag("active"); }).flag("active"));
  }

  // Then a session authorized (the phone approves on the service's page, then BOOT on the
  // device) and both tools pointed at the relay.
  void connectBothTools() {
    connectWithTwoRoutes();
    if (HasFatalFailure()) return;
    reply started = post("/api/authorize", json::object{});
    ASSERT_EQ(started.status, 200) << started.body;
    json::value s =
        waitState([](const json::value& v) { return !v.text("authorization_url").empty(); });
    const std::string url = s.text("authorization_url");
    ASSERT_TRUE(url.starts_with(serviceBase + "/r/")) << json::write(s);
    httplib::Client phone("127.0.0.1", std::stoi(serviceBase.substr(serviceBase.rfind(':') + 1)));
    auto approved = phone.Post(url.substr(serviceBase.size()) + "/approve");
    ASSERT_TRUE(approved);
    ASSERT_EQ(approved->status, 200) << approved->body;
    ASSERT_EQ(control("await 3000"), "ok session");
    ASSERT_EQ(control("press"), "ok session");
    s = waitState([](const json::value& v) { return v.flag("active"); });
    ASSERT_TRUE(s.flag("active")) << json::write(s);
    EXPECT_EQ(s.text("phase"), "ready");
    reply applied = post("/api/apply", json::object{});
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(applied.value.text("phase"), "active");
  }

  // The calls that the service's provider received, each proven by the device or not.
  json::value providerCalls() {
    service->write("provider-calls\n");
    std::string answer = service->readLine().value_or("");
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return parsed(answer.size() > 3 ? answer.substr(3) : "");
  }

  std::unique_ptr<child> service, device, console;
  std::string serviceBase, link;
  std::string addressLine, noticeLine;
  int port = 0;
  std::string cookie, csrf;
};

// Files of the isolated home, whole.
inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
inline void writeAll(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quorvex::e2e
