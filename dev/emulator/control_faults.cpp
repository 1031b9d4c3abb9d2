// Control actions that shape the device's output and plug the pseudo-terminal.
#include "dev/emulator/control_actions.h"

namespace quorvex::emulator::controls {

namespace {

// Lines join the end of faults.before, so repeated controls stack up in the order given: `noise
// hello there` and then `event` come out ahead of the next reply in that order.
std::string addBefore(request& r, std::vector<std::string> lines) {
  r.device.changeFaults([&](faults& f) {
    for (auto& line : lines) f.before.push_back(std::move(line));
  });
  return "ok";
}

}  // namespace

std::string noise(request& r) { return addBefore(r, {std::string(r.rest)}); }

std::string event(request& r) {
  // The caller's text goes out as given, without a check that it is JSON.
  std::string line = r.rest.empty() ? R"({"type":"event","event":"button"})" : std::string(r.rest);
  return addBefore(r, {line});
}

std::string banner(request& r) {
  std::string text = r.rest.empty() ? "Tolva boot v0.6.0 (emulator)" : std::string(r.rest);
  // An argument replaces only the free text; the boot line still follows it.
  return addBefore(r, {text, R"({"type":"boot"})"});
}

std::string send(request& r) {
  if (r.server == nullptr) return "error no pseudo-terminal";
  r.server->send(std::string(r.rest));
  return "ok";
}

std::string split(request& r) {
  auto [count, gap] = cut(r.rest);
  auto n = number(count);
  // `split 4 10` cuts into 4 with 10 ms between; `split 4` leaves gap empty and takes 30 ms.
  // `split zero` is refused because number finds no value.
  auto ms = gap.empty() ? std::optional<long long>(30) : number(gap);
  if (!n || *n < 1 || !ms) return "error split wants a count and optional milliseconds";
  r.device.changeFaults([&](faults& f) {
    f.split = static_cast<int>(*n);
    f.splitGap = std::chrono::milliseconds(*ms);
  });
  return "ok";
}

std::string late(request& r) {
  auto ms = number(r.rest);
  if (!ms) return "error late wants milliseconds";
  r.device.changeFaults([&](faults& f) { f.late = std::chrono::milliseconds(*ms); });
  return "ok";
}

std::string silence(request& r) {
  if (r.rest != "on" && r.rest != "off" && r.rest != "once") {
    return "error silence wants on, off or once";
  }
  r.device.changeFaults([&](faults& f) {
    // Both flags are written together, so the three words exclude one another: `once` after `on`
    // ends the standing silence, and `off` also cancels a pending `once`.
    f.silent = r.rest == "on";
    f.silentOnce = r.rest == "once";
  });
  return "ok";
}

std::string oversize(request& r) {
  r.device.changeFaults([](faults& f) { f.oversize = true; });
  return "ok";
}

std::string disappear(request& r) {
  r.device.changeFaults([](faults& f) { f.disappear = true; });
  return "ok";
}

std::string unplug(request& r) {
  if (r.server == nullptr) return "error no pseudo-terminal";
  r.server->unplug();
  return "ok";
}

std::string replug(request& r) {
  if (r.server == nullptr) return "error no pseudo-terminal";
  auto path = r.server->replug();
  // The device learns of a new connection only after the replug has succeeded; a failure just
  // returns its error text.
  if (path) r.device.newConnection();
  return path ? okWith(*path) : "error " + path.error().text();
}

std::string path(request& r) {
  if (r.server == nullptr) return "error no pseudo-terminal";
  return okWith(r.server->path());
}

}  // namespace quorvex::emulator::controls
