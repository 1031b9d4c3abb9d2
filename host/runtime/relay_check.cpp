#include "host/runtime/relay_check.h"

#include "host/common/json_scan.h"
#include "host/runtime/activity.h"

namespace quorvex::runtime {
modelCheck checkModel(std::string_view path, const std::optional<configuration>& c,
                      std::string_view body) {
  modelCheck out;
  // One member named "model" and no other whose name folds to it: a service that takes the
  // first of two, or folds letter case, must not see another model than the one checked.
  auto models = json::scanTopLevel(body, "model");
  bool one = models && models->size() == 1 && (*models)[0].name == "model" && (*models)[0].text;
  if (one) out.sent = *(*models)[0].text;
  std::string_view tool = toolOfPath(path);
  if (!c || tool.empty() || !one) return out;
  std::optional<configurationRoute> route;
  for (const configurationRoute& r : routeList(*c)) {
    if (r.Target == tool) {
      route = r;
      break;
    }
  }
  out.routed = route && out.sent == route->Model;
  return out;
}

bool routedModel(std::string_view path, const std::optional<configuration>& c,
                 std::string_view body) {
  return checkModel(path, c, body).routed;
}

}  // namespace quorvex::runtime
