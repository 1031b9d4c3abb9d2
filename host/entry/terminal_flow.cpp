#include "host/entry/terminal_flow.h"

#include "host/common/json.h"
#include "host/device/commands.h"
#include "host/entry/route_apply.h"
#include "host/server/pairing.h"
#include "host/settings/backup.h"

namespace quorvex::entry {
namespace {

result<std::string> choosePort(const std::string& given, const std::vector<std::string>& found) {
  if (!given.empty()) return given;
  if (found.empty()) {
    return fail("No QUORVEX found. Connect USB normally. Linux may require serial permissions.");
  }
  if (found.size() > 1) return fail("Multiple devices found. Select one with --port.");
  return found.front();
}

// Sends a command that the user confirms with BOOT and waits for the status it leads to.
result<> confirmOnDevice(device::runtimeBoard& board, terminal& term, const std::string& command,
                         std::string_view prompt, std::string_view wanted) {
  if (auto r = board.command(context::background(), command); !r) return fail(r.error());
  term.out << prompt << "\n" << std::flush;
  return device::waitBound(context::background(), board, wanted, clock::scaled(confirmationWait));
}

// Pairing for --pair or a device without a finished pairing; export of the route it holds
// otherwise.
result<settings::Profile> obtainRoute(const options& o, terminal& term, device::runtimeBoard& board,
                                      std::string_view status) {
  if (o.pair || status == "unbound" || status == "pending") {
    auto api = server::newAPI(o.server);
    if (!api) return fail(api.error());
    return server::pairBoard(board, *api, term.out);
  }
  return server::exportBoard(board, term.out);
}

// The device part of the flow, once the port is open.
result<> deviceActions(const options& o, terminal& term, device::runtimeBoard& board) {
  auto status = board.command(context::background(), device::cmd::status);
  if (!status) return fail(status.error());
  if (o.status) {
    term.out << json::write(*status) << "\n";
    return {};
  }
  if (status->flag("storage_locked")) {
    return fail("Storage locked. Check the TF card, then restart.");
  }
  if (!o.switchTo.empty()) {
    return confirmOnDevice(board, term, device::cmd::profileSwitch(o.switchTo),
                           "Check the route on your device, then press BOOT to switch.", "bound");
  }
  if (o.unbind) {
    return confirmOnDevice(board, term, std::string(device::cmd::unbind),
                           "Press BOOT to clear device profiles. Remove the cloud association "
                           "separately in your device list.",
                           "unbound");
  }
  auto route = obtainRoute(o, term, board, status->text("status"));
  if (!route) return fail(route.error());
  return takeRoute(o, term, *route);
}

}  // namespace

result<> terminalFlow(const options& o, terminal& term, const deviceLink& link) {
  auto found = link.candidates();
  if (!found) return fail(found.error());
  if (o.list) {
    for (const auto& path : *found) term.out << path << "\n";
    return {};
  }
  if (!o.profile.empty()) {
    auto route = loadDevelopmentProfile(o.profile);
    if (!route) return fail(route.error());
    return takeRoute(o, term, *route);
  }
  auto port = choosePort(o.port, *found);
  if (!port) return fail(port.error());
  // The board closes its port when it goes out of scope, on every way out of the flow.
  auto board = link.open(*port);
  if (!board) return fail(board.error());
  return deviceActions(o, term, **board);
}

result<> restoreBackup(const options& o) { return settings::restore(o.home, o.restore); }

}  // namespace quorvex::entry
