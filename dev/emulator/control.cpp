/*
 * Turns one text line into one action on the emulated device and one answer. Trailing blanks and
 * carriage returns are cut off, the first word is looked up in a fixed table, and the function
 * found there gets the rest of the line with the device and the server. quit and help are answered
 * before the lookup, and an unmatched word gives an error.
 */
#include "dev/emulator/control.h"

#include <array>

#include "dev/emulator/control_actions.h"

namespace quorvex::emulator {

namespace {

using namespace controls;

using action = std::string (*)(request&);

// help and quit have no function and are listed so that help names them. The size must match the
// entries: too small does not compile, and too large adds empty names to help's answer.
constexpr std::array<std::pair<std::string_view, action>, 32> actions{{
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
    {"usb-result", usbResult},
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
