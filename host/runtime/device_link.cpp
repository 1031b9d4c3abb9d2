// The attached device link: one exchange at a time under serialMu, and its release.
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

result<json::value> runtimeConsole::command(const context::ptr& ctx, std::string_view text) {
  if (!board_) return fail("device disconnected");
  return board_->command(ctx, text);
}

// A real Board closes its serial port as it goes.
void runtimeConsole::dropLink() { board_.reset(); }

result<> runtimeConsole::readPackages() {
  auto reply = command(context::background(), device::cmd::packageList);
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
