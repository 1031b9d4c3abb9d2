// Test fixtures of the demo console: a console in a throw-away home.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// settingsOps that count the preparations.
struct countingOps {
  std::shared_ptr<std::atomic<int>> prepares = std::make_shared<std::atomic<int>>(0);
  settingsOps ops() const {
    settingsOps o;
    o.prepare = [n = prepares](const std::string& home, const settings::Profile& p) {
      ++*n;
      return settings::prepare(home, p);
    };
    return o;
  }
};

class consoleTest : public ::testing::Test {
 protected:
  std::unique_ptr<localConsole> start(settingsOps ops = {}) {
    auto c = newLocalConsole(home.path(), true, std::move(ops));
    if (!c) {
      ADD_FAILURE() << c.error().text();
      return nullptr;
    }
    return std::move(*c);
  }
  std::string phaseOf(localConsole& c) { return c.snapshot().phase; }

  tempHome home;
};

}  // namespace quorvex::localconsole::testing
