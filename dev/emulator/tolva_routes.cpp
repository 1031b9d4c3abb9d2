// Route commands: switching and clearing profiles, pairing, export and cancel.
#include <algorithm>

#include "dev/emulator/device_key.h"
#include "dev/emulator/tolva_state.h"

namespace quorvex::emulator {

namespace {

const json::value* profileById(const tolva::state& s, std::string_view id) {
  for (const auto& p : s.profiles) {
    if (p.text("id") == id) return &p;
  }
  return nullptr;
}

// The profile is taken by value, so the key is erased from a copy and stays in the store. A value
// that is not an object comes back unchanged.
json::value withoutKey(json::value profile) {
  if (auto* members = profile.asObject()) {
    std::erase_if(*members, [](const json::member& m) { return m.first == "key"; });
  }
  return profile;
}

// The device shows one route request at a time, and the host sends no CANCEL after a request
// that timed out: a new request takes the screen, so that BOOT confirms what the user sees.
void abandonRouteRequests(tolva::state& s) {
  s.switchTo.clear();
  s.unbinding = false;
  // An export that BOOT has confirmed outlives a new request, so the host can still fetch it with
  // its nonce.
  if (!s.exportConfirmed) s.exportNonce.clear();
  s.pairing = false;
  s.pushedProfile.reset();
}

}  // namespace

json::value profileSwitchCommand(commandScope& c) {
  if (!c.s.bound) return errorReply("not_bound");
  // The checks come before the old request is given up, so a refused switch leaves what is on
  // screen alone.
  if (profileById(c.s, c.arg) == nullptr) return errorReply("unknown_profile");
  abandonRouteRequests(c.s);
  c.s.switchTo = std::string(c.arg);
  c.startWait(confirmation::profileSwitch);
  return okReply("PROFILE_SWITCH");
}

json::value unbindCommand(commandScope& c) {
  abandonRouteRequests(c.s);
  c.s.unbinding = true;
  c.startWait(confirmation::unbind);
  return okReply("UNBIND");
}

json::value pairStartCommand(commandScope& c) {
  abandonRouteRequests(c.s);
  // Set after the call above, which clears it. No wait starts yet: BOOT has nothing to confirm
  // until CONFIG_PUSH brings a profile.
  c.s.pairing = true;
  c.s.pairNonce = randomHex(16);
  c.s.pairUrl.clear();
  c.s.pushedProfile.reset();
  return json::object{
      {"type", "pair"}, {"nonce", c.s.pairNonce}, {"device_id", c.s.initial.deviceId}};
}

json::value pairUrlCommand(commandScope& c) {
  auto arg = jsonArgument(c.arg);
  if (!arg || !arg->isObject()) return errorReply("invalid_argument");
  if (!c.s.pairing) return errorReply("not_pairing");
  // A fresh nonce is drawn by each PAIR_START, so an address from an earlier pairing is refused.
  if (arg->text("nonce") != c.s.pairNonce) return errorReply("invalid_nonce");
  c.s.pairUrl = arg->text("url");
  return okReply("PAIR_URL");
}

json::value configPushCommand(commandScope& c) {
  auto grant = jsonArgument(c.arg);
  if (!grant) return errorReply("invalid_argument");
  if (!c.s.pairing) return errorReply("not_pairing");
  const json::value* profile = grant->find("profile");
  // A grant without a profile object, such as a plain string, pairs the device with the demo
  // profile.
  c.s.pushedProfile = profile != nullptr && profile->isObject() ? *profile : tolva::demoProfile();
  c.startWait(confirmation::pairing);
  return json::object{
      {"type", "ok"}, {"command", "CONFIG_PUSH"}, {"route", c.s.pushedProfile->text("name")}};
}

// Two steps share this command. Without an argument it asks for an export and hands out a nonce;
// with that nonce it fetches the profile after BOOT.
json::value configGetCommand(commandScope& c) {
  if (c.arg.empty()) {
    if (!c.s.bound) return errorReply("not_bound");
    abandonRouteRequests(c.s);
    c.s.exportNonce = randomHex(16);
    c.s.exportConfirmed = false;
    c.startWait(confirmation::exportRoute);
    return json::object{{"type", "export"}, {"export_nonce", c.s.exportNonce}};
  }
  bool exported = !c.s.exportNonce.empty() && c.arg == c.s.exportNonce;
  // The nonce of a completed pairing opens the profile too, with no export confirmation.
  bool paired = !c.s.pairedNonce.empty() && c.arg == c.s.pairedNonce;
  // The right nonce before BOOT gets an answer of its own, so the host can tell "ask again later"
  // from a wrong nonce.
  if (exported && !c.s.exportConfirmed) return errorReply("not_confirmed");
  if (!exported && !paired) return errorReply("invalid_nonce");
  // Looked up at fetch time, so the host gets the profile that is active now, not the one active
  // when it asked.
  const json::value* profile = profileById(c.s, c.s.activeId);
  if (profile == nullptr) return errorReply("no_profile");
  return json::object{{"type", "config"}, {"profile", *profile}};
}

// Goes further than abandonRouteRequests: it also drops a confirmed export, a removal and an
// import. A runtime session goes on; SESSION_END is what ends that.
json::value cancelCommand(commandScope& c) {
  c.s.pairing = false;
  c.s.pushedProfile.reset();
  c.s.exportNonce.clear();
  c.s.exportConfirmed = false;
  c.s.switchTo.clear();
  c.s.unbinding = false;
  c.s.removing.reset();
  if (c.s.importing) {
    if (c.s.importing->usb) c.s.usbState = "cancelled";
    c.s.importing.reset();
  }
  return okReply("CANCEL");
}

json::value profileListCommand(commandScope& c) {
  json::array list;
  for (const auto& p : c.s.profiles) list.push_back(withoutKey(p));
  return json::object{{"type", "profiles"}, {"active", c.s.activeId}, {"profiles", list}};
}

}  // namespace quorvex::emulator
