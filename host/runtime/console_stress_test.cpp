// The whole runtime console at once: the page polling, actions, maintenance ticks and a device
// that vanishes and comes back, all on their own threads. Run under ThreadSanitizer, it checks
// the lock contracts of the record as a whole; in any build, that every request is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dev/emulator/in_process_board.h"
#include "host/common/test_files.h"
#include "host/http/httplib_checked.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {
namespace {

using namespace std::chrono_literals;

// The in-process device behind a plug that a test pulls and puts back.
struct pluggedDevice {
  emulator::tolva device;
  std::atomic<bool> plugged{true};

  runtimeOps ops() {
    runtimeOps o = systemOps();
    o.candidates = [this]() -> result<std::vector<std::string>> {
      if (!plugged) return std::vector<std::string>{};
      return std::vector<std::string>{"/dev/emulated"};
    };
    o.open = [this](const std::string&) -> result<std::unique_ptr<device::runtimeBoard>> {
      if (!plugged) return fail("open /dev/emulated: no such file or directory");
      return std::unique_ptr<device::runtimeBoard>(new emulator::inProcessBoard(device));
    };
    o.cliInstalled = [](std::string_view) { return true; };
    return o;
  }
};

json::value storedConfiguration(const std::string& id) {
  return json::object{{"kind", "configuration"},
                      {"schema", 1},
                      {"id", id},
                      {"revision", 1},
                      {"name", "Route " + id},
                      {"target_cli", "codex"},
                      {"model", "gpt-5"},
                      {"package_hash", std::string(64, 'a')}};
}

TEST(RuntimeConsole, StaysConsistentUnderConcurrentPagesActionsTicksAndUnplugging) {
  files::testing::tempHome home;
  pluggedDevice plug;
  plug.device.setPackages({storedConfiguration("one"), storedConfiguration("two")});
  auto made = newRuntimeConsole(home.path(), "", plug.ops());
  ASSERT_TRUE(made) << made.error().text();
  runtimeConsole& c = **made;
  auto frame = http::consoleFrame::listen(runtimeValues(), c.routes(), c.csrf(), 0);
  ASSERT_TRUE(frame) << frame.error().text();
  c.setHost((*frame)->host());
  std::thread serving([&] { (void)(*frame)->serve(); });

  const std::string cookie = (*frame)->cookieName() + "=" + c.csrf();
  auto client = [&] {
    httplib::Client h("127.0.0.1", (*frame)->port());
    h.set_read_timeout(10, 0);
    return h;
  };
  std::atomic<int> unanswered{0};
  std::atomic<int> unexpected{0};
  constexpr int rounds = 60;

  std::thread page([&] {
    auto h = client();
    for (int i = 0; i < rounds; ++i) {
      auto r = h.Get("/api/state", {{"Cookie", cookie}});
      if (!r)
        ++unanswered;
      else if (r->status != 200)
        ++unexpected;
    }
  });
  std::thread actions([&] {
    auto h = client();
    const char* paths[] = {"/api/reconnect", "/api/select", "/api/remove", "/api/stop",
                           "/api/cancel"};
    for (int i = 0; i < rounds; ++i) {
      const char* path = paths[i % 5];
      auto r = h.Post(path, {{"Cookie", cookie}, {"X-QUORVEX-CSRF", c.csrf()}},
                      R"({"profile_id":"two","package_hash":")" + std::string(64, 'a') + "\"}",
                      "application/json");
      if (!r)
        ++unanswered;
      else if (r->status != 200 && r->status != 409)
        ++unexpected;
    }
  });
  std::thread ticks([&] {
    auto run = context::background();
    for (long long s = 1; s <= rounds; ++s) c.maintainTick(run, clock::now(), s);
  });
  std::thread unplugging([&] {
    for (int i = 0; i < rounds / 4; ++i) {
      plug.plugged = false;
      plug.device.changeFaults([](emulator::faults& f) { f.disappear = true; });
      std::this_thread::sleep_for(2ms);
      plug.plugged = true;
      plug.device.pressBoot();
    }
  });
  for (auto* t : {&page, &actions, &ticks, &unplugging}) t->join();

  // Back in a known state: plugged in, connected, nothing running.
  plug.device.changeFaults([](emulator::faults& f) { f.disappear = false; });
  ASSERT_TRUE(c.connect());
  c.stop();
  runtimeState s = c.snapshot();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.phase, "locked");
  EXPECT_EQ(s.profiles.size(), 2u);
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(unexpected, 0);

  (*frame)->stop();
  serving.join();
}

}  // namespace
}  // namespace quorvex::runtime
