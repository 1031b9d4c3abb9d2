// The device's list of configurations in the state, and the selection among them.
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

result<> runtimeConsole::readPackages() {
  auto reply = link_.command(stopped_, device::cmd::packageList);
  if (!reply) return fail(reply.error());
  auto list = decodeDeviceConfigurations(packagesOf(*reply));
  if (!list) return fail(list.error());
  std::lock_guard lock(mu);
  state_.profiles = std::move(*list);
  if (state_.profiles.empty()) {
    state_.selected_id.clear();
    state_.installed = false;
    return {};
  }
  selectLocked(state_.selected() != nullptr ? *state_.selected() : state_.profiles.front());
  return {};
}

void runtimeConsole::selectLocked(const configuration& c) {
  state_.selected_id = c.ID;
  state_.installed = installedLocked(c);
}

bool runtimeConsole::installedLocked(const configuration& c) const {
  auto routes = routeList(c);
  if (routes.empty()) return false;
  for (const configurationRoute& r : routes) {
    if (!ops_.cliInstalled(r.Target)) return false;
  }
  return true;
}

const json::value& packagesOf(const json::value& reply) {
  static const json::value none;
  const json::value* p = reply.find("packages");
  return p != nullptr ? *p : none;
}

}  // namespace quorvex::runtime
