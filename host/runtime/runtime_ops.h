// runtimeOps: what the runtime console reaches outside the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/device/board.h"
#include "host/runtime/configuration.h"

namespace quorvex::runtime {

// What the console reaches outside itself; tests put emulators and fakes in their place.
struct runtimeOps {
  // The serial paths of connected Tolvas (auto-detection when no --port is given).
  std::function<result<std::vector<std::string>>()> candidates;
  // Opens and identifies the device on a path.
  std::function<result<std::unique_ptr<device::runtimeBoard>>(const std::string&)> open;
  // Whether automatic startup is installed for a home, and its removal.
  std::function<bool(const std::string&)> automaticStartupInstalled;
  std::function<result<>(const std::string&)> removeAutomaticStartup;
  // Whether a tool's command is on the program search path.
  std::function<bool(std::string_view)> cliInstalled;
  // Verifies a signed file; tests put a configuration of their own in its place.
  std::function<result<configuration>(std::string_view, std::string_view)> verify =
      [](std::string_view payload, std::string_view signature) {
        return verifyConfiguration(payload, signature);
      };
};

// The real discovery, serial port and platform.
runtimeOps systemOps();

}  // namespace quorvex::runtime
