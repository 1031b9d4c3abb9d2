#include "dev/emulator/control.h"

#include <array>
#include <charconv>
#include <utility>

#include "dev/emulator/pty_server.h"

namespace quorvex::emulator {

namespace {

using namespace std::chrono_literals;

struct request {
  std::string_view rest;  // everything after the word
  tolva& device;
  ptyServer* server;
};

std::optional<long long> number(std::string_view text) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

std::pair<std::string_view, std::string_view> cut(std::string_view text) {
  auto blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

std::string okWith(std::string_view detail) { return "ok " + std::string(detail); }

std::optional<std::vector<json::value>> arrayOf(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->value.isArray()) return std::nullopt;
  return *parsed->value.asArray();
}

std::string addBefore(request& r, std::vector<std::string> lines) {
  r.device.changeFaults([&](faults& f) {
    for (auto& line : lines) f.before.push_back(std::move(line));
  });
  return "ok";
}

std::string press(request& r) { return okWith(confirmationName(r.device.pressBoot())); }

std::string queuePress(request& r) {
  r.device.queuePress();
  return "ok";
}

std::string autoPress(request& r) {
  if (r.rest == "off") {
    r.device.setAutoPress(std::nullopt);
    return "ok";
  }
  auto ms = number(r.rest);
  if (!ms) return "error auto-press wants milliseconds or off";
  r.device.setAutoPress(std::chrono::milliseconds(*ms));
  return "ok";
}

std::string await(request& r) {
  auto ms = r.rest.empty() ? std::optional<long long>(10000) : number(r.rest);
  if (!ms) return "error await wants milliseconds";
  if (!r.device.awaitConfirmation(std::chrono::milliseconds(*ms))) return "error timeout";
  return okWith(confirmationName(r.device.waiting()));
}

std::string waiting(request& r) { return okWith(confirmationName(r.device.waiting())); }

std::string lock(request& r) {
  r.device.setLocked(true);
  return "ok";
}

std::string unlock(request& r) {
  r.device.setLocked(false);
  return "ok";
}

std::string reset(request& r) {
  if (r.rest != "bound" && r.rest != "unbound") return "error reset wants bound or unbound";
  r.device.reset(r.rest == "bound");
  return "ok";
}

std::string set(request& r) {
  auto [key, text] = cut(r.rest);
  auto parsed = json::parse(text);
  if (key.empty() || !parsed) return "error set wants a key and a JSON value";
  r.device.overrideStatus(std::string(key), parsed->value);
  return "ok";
}

std::string drop(request& r) {
  if (r.rest.empty()) return "error drop wants a key";
  r.device.dropStatus(std::string(r.rest));
  return "ok";
}

std::string restore(request& r) {
  if (r.rest.empty()) return "error restore wants a key";
  r.device.restoreStatus(std::string(r.rest));
  return "ok";
}

std::string profiles(request& r) {
  auto list = arrayOf(r.rest);
  if (!list) return "error profiles wants a JSON array";
  r.device.setProfiles(std::move(*list));
  return "ok";
}

std::string packages(request& r) {
  auto list = arrayOf(r.rest);
  if (!list) return "error packages wants a JSON array";
  r.device.setPackages(std::move(*list));
  return "ok";
}

std::string usbDrop(request& r) {
  auto parsed = json::parse(r.rest);
  if (!parsed || !parsed->value.isObject()) return "error usb-drop wants a JSON object";
  auto dropped = r.device.usbDrop(parsed->value);
  return dropped ? "ok" : "ok refused: " + dropped.error().text();
}

std::string product(request& r) {
  r.device.setProduct(std::string(r.rest));
  return "ok";
}

std::string noise(request& r) { return addBefore(r, {std::string(r.rest)}); }

std::string event(request& r) {
  std::string line = r.rest.empty() ? R"({"type":"event","event":"button"})" : std::string(r.rest);
  return addBefore(r, {line});
}

std::string banner(request& r) {
  std::string text = r.rest.empty() ? "Tolva boot v0.6.0 (emulator)" : std::string(r.rest);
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
  if (path) r.device.newConnection();
  return path ? okWith(*path) : "error " + path.error().text();
}

std::string path(request& r) {
  if (r.server == nullptr) return "error no pseudo-terminal";
  return okWith(r.server->path());
}

std::string state(request& r) { return okWith(json::write(r.device.snapshot())); }

std::string received(request& r) {
  if (r.rest == "clear") {
    r.device.clearReceived();
    return "ok";
  }
  json::array lines;
  for (auto& line : r.device.received()) lines.emplace_back(std::move(line));
  return okWith(json::write(lines));
}

using action = std::string (*)(request&);

constexpr std::array<std::pair<std::string_view, action>, 31> actions{{
    {"press", press},
    {"queue-press", queuePress},
    {"auto-press", autoPress},
    {"await", await},
    {"waiting", waiting},
    {"lock", lock},
    {"unlock", unlock},
    {"reset", reset},
    {"set", set},
    {"drop", drop},
    {"restore", restore},
    {"profiles", profiles},
    {"packages", packages},
    {"usb-drop", usbDrop},
    {"product", product},
    {"noise", noise},
    {"event", event},
    {"banner", banner},
    {"send", send},
    {"split", split},
    {"late", late},
    {"silence", silence},
    {"oversize", oversize},
    {"disappear", disappear},
    {"unplug", unplug},
    {"replug", replug},
    {"path", path},
    {"state", state},
    {"received", received},
    {"help", nullptr},
    {"quit", nullptr},
}};

}  // namespace

controlResult control(std::string_view line, tolva& device, ptyServer* server) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  auto [word, rest] = cut(line);
  if (word == "quit") return {"ok", true};
  if (word == "help") {
    std::string words;
    for (const auto& [name, run] : actions) words += (words.empty() ? "" : " ") + std::string(name);
    return {okWith(words)};
  }
  for (const auto& [name, run] : actions) {
    if (name != word || run == nullptr) continue;
    request r{rest, device, server};
    return {run(r)};
  }
  return {"error unknown control: " + std::string(word)};
}

}  // namespace quorvex::emulator
