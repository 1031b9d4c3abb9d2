// Control actions on the device's state: BOOT, storage, status fields, stored items.
#include <charconv>

#include "dev/emulator/control_actions.h"

namespace quorvex::emulator::controls {

// The whole text has to be consumed, so 250 is accepted while an empty text, 25x, +5, -1 and a
// value too large for long long all give nothing.
std::optional<long long> number(std::string_view text) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// Only the first blank splits, so later ones stay in the rest. Both parts are views into the
// caller's text and must not outlive it.
std::pair<std::string_view, std::string_view> cut(std::string_view text) {
  auto blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

std::string okWith(std::string_view detail) { return "ok " + std::string(detail); }

namespace {

// Text that is not JSON and JSON that is not an array give the same empty result, so callers need
// only one error message.
std::optional<std::vector<json::value>> arrayOf(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->value.isArray()) return std::nullopt;
  return *parsed->value.asArray();
}

}  // namespace

std::string press(request& r) { return okWith(confirmationName(r.device.pressBoot())); }

std::string queuePress(request& r) {
  r.device.queuePress();
  return "ok";
}

std::string autoPress(request& r) {
  // Tested before the number, since off would fail to parse as one.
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
  // A bare await waits up to 10 s. Text that is present but not a number is an error and does not
  // fall back to that default.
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
  // The word is required, so a bare or misspelt reset leaves the device as it was.
  if (r.rest != "bound" && r.rest != "unbound") return "error reset wants bound or unbound";
  r.device.reset(r.rest == "bound");
  return "ok";
}

std::string set(request& r) {
  // The value is everything after the key's blank, so JSON with blanks in it works. A string needs
  // its quotes: mode "on" is accepted, mode on is not.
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

// usb-drop [<file name>] <file contents>: the name is left out when the contents come first.
std::string usbDrop(request& r) {
  // Contents that start with a brace are taken whole, because cut would split JSON at its first
  // blank and take the front for a name. With a.json {"x": 1} the name is a.json and the rest is
  // the file; a.json alone leaves no contents and is refused.
  auto [name, file] = r.rest.starts_with('{')
                          ? std::pair<std::string_view, std::string_view>{"", r.rest}
                          : cut(r.rest);
  if (file.empty()) return "error usb-drop wants a file's contents";
  // Without a name the device's own default applies, so no empty name is passed on.
  if (name.empty()) return okWith(r.device.usbDrop(file));
  return okWith(r.device.usbDrop(file, std::string(name)));
}

std::string usbResult(request& r) {
  auto ended = r.device.usbResult(r.rest);
  return ended ? "ok" : "error " + ended.error().text();
}

std::string product(request& r) {
  r.device.setProduct(std::string(r.rest));
  return "ok";
}

std::string state(request& r) { return okWith(json::write(r.device.snapshot())); }

std::string received(request& r) {
  if (r.rest == "clear") {
    r.device.clearReceived();
    return "ok";
  }
  // Written as one JSON array, however many lines were received, to fit the protocol's single
  // answer line.
  json::array lines;
  for (auto& line : r.device.received()) lines.emplace_back(std::move(line));
  return okWith(json::write(lines));
}

}  // namespace quorvex::emulator::controls
