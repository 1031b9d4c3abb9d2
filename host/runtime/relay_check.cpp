/*
 * Decides whether a tool's request may be relayed by chaining three lookups: the exact path gives
 * the tool, the tool gives a route of the configuration, and that route's model must equal the
 * body's "model" string.
 */
#include "host/runtime/relay_check.h"

#include <array>

#include "host/common/json.h"

namespace quorvex::runtime {
namespace {

struct toolPath {
  std::string_view path;
  std::string_view tool;
};
constexpr std::array toolPaths = {
    toolPath{"/v1/messages", "claude-code"},   toolPath{"/v1/messages/count_tokens", "claude-code"},
    toolPath{"/v1/responses", "codex"},        toolPath{"/v1/responses/compact", "codex"},
    toolPath{"/v1/chat/completions", "codex"},
};

}  // namespace

bool routedModel(std::string_view path, const std::optional<configuration>& c,
                 std::string_view body) {
  if (!c) return false;
  std::string_view tool;
  for (const toolPath& p : toolPaths) {
    if (p.path == path) tool = p.tool;
  }
  if (tool.empty()) return false;
  std::optional<configurationRoute> route;
  // The first route for the tool decides; a later one with the same target is not consulted.
  for (const configurationRoute& r : routeList(*c)) {
    if (r.Target == tool) {
      route = r;
      break;
    }
  }
  if (!route) return false;
  auto parsed = json::parse(body);
  if (!parsed || !parsed->value.isObject()) return false;
  const json::value* model = parsed->value.find("model");
  return model != nullptr && model->isString() && *model->asString() == route->Model;
}

}  // namespace quorvex::runtime
