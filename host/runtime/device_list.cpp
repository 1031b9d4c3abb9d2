// The device's list of configurations in the state, and the selection among them.
#include "host/runtime/device_watch.h"

namespace quorvex::runtime {
namespace {

// Whether every tool that c routes to is installed.
bool installedFor(const runtimeOps& ops, const configuration& c) {
  // A configuration without routes counts as not installed; the loop alone would have passed an
  // empty list.
  auto routes = routeList(c);
  if (routes.empty()) return false;
  for (const configurationRoute& r : routes) {
    if (!ops.cliInstalled(r.Target)) return false;
  }
  return true;
}

}  // namespace

// The exchange and the decoding come before mu is taken, so a slow device does not hold up the
// state, and a failure of either leaves the old profiles in place.
result<> deviceWatch::readPackages(deviceLink& link) {
  auto reply = link.command(c_.stopped_, device::cmd::packageList);
  if (!reply) return fail(reply.error());
  auto list = decodeDeviceConfigurations(packagesOf(*reply));
  if (!list) return fail(list.error());
  std::lock_guard lock(c_.mu);
  c_.state_.profiles = std::move(*list);
  if (c_.state_.profiles.empty()) {
    c_.state_.selected_id.clear();
    c_.state_.installed = false;
    return {};
  }
  // Asked after the profiles were replaced, so the selection survives only if selected() still
  // finds it in the new list; otherwise the first entry takes over. Selecting again also refreshes
  // installed.
  c_.selectLocked(c_.state_.selected() != nullptr ? *c_.state_.selected()
                                                  : c_.state_.profiles.front());
  return {};
}

void runtimeConsole::selectLocked(const configuration& c) {
  state_.selected_id = c.ID;
  state_.installed = installedFor(ops_, c);
}

// The result refers into reply, which must outlive it. The static null gives the other case a
// lifetime of its own.
const json::value& packagesOf(const json::value& reply) {
  static const json::value none;
  const json::value* p = reply.find("packages");
  return p != nullptr ? *p : none;
}

}  // namespace quorvex::runtime
