// The relay's check of a tool's request before anything is sent on: the path names a tool's
// API, the selected configuration has a route for that tool, and the body names its model.
#pragma once

#include <optional>
#include <string_view>

#include "host/runtime/configuration.h"

namespace quorvex::runtime {

// Whether the body (a JSON object) names as "model" the model of c's route for the tool whose
// API path this is. False without a configuration, for a path of no tool, or without a route.
bool routedModel(std::string_view path, const std::optional<configuration>& c,
                 std::string_view body);

}  // namespace quorvex::runtime
