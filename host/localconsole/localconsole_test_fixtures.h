// Test fixtures of the demo console: a console in a throw-away home.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "host/common/clock.h"
#include "host/common/test_clock.h"
#include "host/localconsole/local_console.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::localconsole::testing {

using namespace std::chrono_literals;
using settings::testing::readText;
using settings::testing::tempHome;
using settings::testing::writeText;

inline constexpr std::string_view confirmationText =
    "Device confirmation expired or was not completed. Try again.";
inline constexpr std::string_view genericText =
    "Could not complete this action. Check the device connection and configuration files.";

using clock::eventually;

// settingsOps that, once held, hold every preparation until released, and tell when one has
// begun.
struct gatedOps {
  // Shared between the test and the closures from ops(), which keep it alive. The gate starts
  // open, so the preparation made while a console opens passes without a release().
  struct shared {
    std::mutex mu;
    std::condition_variable cv;
    int entered = 0;
    bool open = true;
  };
  std::shared_ptr<shared> gate = std::make_shared<shared>();
  settingsOps ops() const {
    settingsOps o;
    // Counts itself before waiting, so a test can see a preparation that is still blocked. The
    // lock stays held through settings::prepare, so preparations run one at a time.
    o.prepare = [g = gate](const std::string& home, const settings::Profile& p) {
      std::unique_lock lock(g->mu);
      ++g->entered;
      g->cv.notify_all();
      g->cv.wait(lock, [&] { return g->open; });
      return settings::prepare(home, p);
    };
    return o;
  }
  // Counts from the last hold(): opening a console makes entered 1, hold() resets it to 0, and
  // awaitEntered(1) then waits for the next preparation. There is no timeout.
  void awaitEntered(int n) {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->entered >= n; });
  }
  void hold() {
    std::lock_guard lock(gate->mu);
    gate->open = false;
    gate->entered = 0;
  }
  void release() {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  }
  int entered() {
    std::lock_guard lock(gate->mu);
    return gate->entered;
  }
};

class consoleTest : public ::testing::Test {
 protected:
  // Returns null after recording a failure that does not end the test, so check the result before
  // using it.
  std::unique_ptr<localConsole> start(settingsOps ops = {}) {
    auto c = newLocalConsole(home.path(), true, std::move(ops));
    if (!c) {
      ADD_FAILURE() << c.error().text();
      return nullptr;
    }
    return std::move(*c);
  }
  // Reads through snapshot(), so it refreshes the idle time and may itself expire the plan.
  std::string phaseOf(localConsole& c) { return c.snapshot().phase; }

  tempHome home;
};

}  // namespace quorvex::localconsole::testing
