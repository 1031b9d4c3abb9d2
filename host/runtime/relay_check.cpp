#include "host/runtime/relay_check.h"

#include <array>

#include "host/common/json_scan.h"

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
  for (const configurationRoute& r : routeList(*c)) {
    if (r.Target == tool) {
      route = r;
      break;
    }
  }
  if (!route) return false;
  // One member named "model" and no other whose name folds to it: a service that takes the
  // first of two, or folds letter case, must not see another model than the one checked.
  auto models = json::scanTopLevel(body, "model");
  return models && models->size() == 1 && (*models)[0].name == "model" && (*models)[0].text &&
         *(*models)[0].text == route->Model;
}

}  // namespace quorvex::runtime
