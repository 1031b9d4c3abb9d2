// The relay's check of a tool's request before anything is sent on: the path names a tool's
// API, the selected configuration has a route for that tool, and the body names its model.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/configuration.h"

namespace quorvex::runtime {

// Whether the body (a JSON object, as RFC 8259 has it) names as "model" the model of c's route
// for the tool whose API path this is, in its one top-level member whose name folds to "model".
// False without a configuration, for a path of no tool, or without a route. The body is read in
// one pass and nothing of it is built.
bool routedModel(std::string_view path, const std::optional<configuration>& c,
                 std::string_view body);

// The same check, with the model that the body named, when it named one as text.
struct modelCheck {
  std::optional<std::string> sent;
  bool routed = false;
};
modelCheck checkModel(std::string_view path, const std::optional<configuration>& c,
                      std::string_view body);

}  // namespace quorvex::runtime
