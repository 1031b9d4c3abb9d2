// The whole runtime console at once: the page polling, actions, maintenance ticks and a device
// that vanishes and comes back, all on their own threads. Run under ThreadSanitizer, it checks
// the lock contracts of the record as a whole; in any build, that every request is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "dev/emulator/in_process_board.h"
#include "host/common/test_files.h"
#include "host/http/httplib_checked.h"
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/maintenance_task.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {
namespace {

using namespace std::chrono_literals;

// The in-process device behind a plug that a test pulls and puts back. Whatever reaches for the
// device (discovery, opening, a command) is reported, so that the test knows when the console
// has met an unplug.
struct pluggedDevice {
  emulator::tolva device;
  std::atomic<bool> plugged{true};

  // A board whose every command is reported once it has been answered.
  struct reportingBoard final : device::runtimeBoard {
    explicit reportingBoard(pluggedDevice& p) : plug(p), inner(p.device) {}
    result<json::value> command(const context::ptr& ctx, std::string_view text) override {
      auto reply = inner.command(ctx, text);
      plug.reached();
      return reply;
    }
    pluggedDevice& plug;
    emulator::inProcessBoard inner;
  };

  runtimeOps ops() {
    runtimeOps o = systemOps();
    o.candidates = [this]() -> result<std::vector<std::string>> {
      reached();
      if (!plugged) return std::vector<std::string>{};
      return std::vector<std::string>{"/dev/emulated"};
    };
    o.open = [this](const std::string&) -> result<std::unique_ptr<device::runtimeBoard>> {
      reached();
      if (!plugged) return fail("open /dev/emulated: no such file or directory");
      return std::unique_ptr<device::runtimeBoard>(new reportingBoard(*this));
    };
    o.cliInstalled = [](std::string_view) { return true; };
    return o;
  }

  void reached() {
    std::lock_guard lock(mu);
    ++reaches;
    changed.notify_all();
  }
  // Pulls the plug, the next command hanging up as a vanished device does, and waits until
  // something has reached for the device since, or until until() holds (nothing will any more).
  void unplugUntilMet(const std::function<bool()>& until) {
    std::unique_lock lock(mu);
    const long before = reaches;
    plugged = false;
    device.changeFaults([](emulator::faults& f) { f.disappear = true; });
    changed.wait(lock, [&] { return reaches > before || until(); });
  }
  // Wakes unplugUntilMet to look at its until() again.
  void notify() {
    std::lock_guard lock(mu);
    changed.notify_all();
  }

  std::mutex mu;
  std::condition_variable changed;
  long reaches = 0;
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
  auto frame = http::consoleFrame::listen(runtimeValues(), runtimeRoutes(c), c.csrf(), 0);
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
    for (long long s = 1; s <= rounds; ++s) c.maintenance().tick(run, clock::now(), s);
  });
  // Each unplug lasts until the console has met it, however the threads are scheduled; once the
  // others are done, nothing would.
  std::atomic<int> working{3};
  std::thread unplugging([&] {
    for (int i = 0; i < rounds / 4; ++i) {
      plug.unplugUntilMet([&] { return working == 0; });
      plug.plugged = true;
      plug.device.pressBoot();
    }
  });
  for (auto* t : {&page, &actions, &ticks}) {
    t->join();
    --working;
    plug.notify();
  }
  unplugging.join();

  // Back in a known state: plugged in, connected, nothing running.
  plug.device.changeFaults([](emulator::faults& f) { f.disappear = false; });
  ASSERT_TRUE(c.devices().connect());
  c.ending().stop();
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
