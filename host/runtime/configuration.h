// Runtime configurations: the record that the device lists and that a signed file carries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/common/json.h"

namespace quorvex::runtime {

struct configurationRoute {
  std::string Target;
  std::string Model;
};

struct configuration {
  std::string Kind;
  long long Schema = 0;
  std::string ID;
  long long Revision = 0;
  std::string Supplier;
  std::string Name;
  std::string Target;
  std::string Model;
  std::string Gateway;
  bool Demo = false;
  std::string Hash;
  std::optional<std::vector<configurationRoute>> Routes;
};

json::value toJSON(const configuration& c);

// Verifies a signed file against the build's trust key and accepted gateways.
result<configuration> verifyConfiguration(std::string_view payload, std::string_view signature);

// The device's list: unknown members ignored, missing ones empty; a wrong type fails.
result<std::vector<configuration>> decodeDeviceConfigurations(const json::value* packages);

bool toolsInstalled(const configuration& c,
                    const std::function<bool(std::string_view)>& cliInstalled);
std::string toolNames(const configuration& c);

}  // namespace quorvex::runtime
