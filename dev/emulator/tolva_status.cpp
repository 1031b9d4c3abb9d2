// The device's status, what BOOT confirms, and the reply helpers.
#include <algorithm>

#include "dev/emulator/tolva_state.h"

namespace quorvex::emulator {

namespace {

// Checks the waits in the same order as waitingNow, so both name the same one when several are
// set. They differ in three ways: a lapsed import still shows here until waitingNow drops it,
// "pending" covers a pairing with or without a grant, and a granted session has no text of its
// own.
std::string statusText(const tolva::state& s) {
  if (s.importing) return "awaiting_import_confirmation";
  if (s.removing) return "awaiting_remove_confirmation";
  if (!s.switchTo.empty()) return "awaiting_switch_confirmation";
  if (s.unbinding) return "awaiting_unbind_confirmation";
  if (!s.exportNonce.empty() && !s.exportConfirmed) return "awaiting_export_confirmation";
  if (s.pairing) return "pending";
  return s.bound ? "bound" : "unbound";
}

}  // namespace

// The generation goes up on a replacement too: storing a known id at generation 3 keeps the
// package count and gives 4.
void storePackage(tolva::state& s, json::value configuration) {
  std::string id = configuration.text("id");
  auto same = std::ranges::find_if(s.packages, [&](const auto& p) { return p.text("id") == id; });
  if (same != s.packages.end()) {
    *same = std::move(configuration);
  } else {
    s.packages.push_back(std::move(configuration));
  }
  ++s.generation;
}

// The id is copied before the profile is moved away. The stored profile goes to the front: with a,
// b, c held, storing b gives b, a, c.
void storeProfile(tolva::state& s, json::value profile) {
  std::string id = profile.text("id");
  std::erase_if(s.profiles, [&](const auto& p) { return p.text("id") == id; });
  s.profiles.insert(s.profiles.begin(), std::move(profile));
  s.activeId = id;
  s.bound = true;
}

// Leaves packages, the session and any import or removal under way as they are; only route state
// goes.
void clearRoutes(tolva::state& s) {
  s.bound = false;
  s.profiles.clear();
  s.activeId.clear();
  s.pairing = false;
  s.pairNonce.clear();
  s.pairUrl.clear();
  s.pushedProfile.reset();
  s.pairedNonce.clear();
  s.exportNonce.clear();
  s.exportConfirmed = false;
  s.switchTo.clear();
  s.unbinding = false;
}

json::value okReply(std::string_view word) {
  return json::object{{"type", "ok"}, {"command", std::string(word)}};
}

json::value errorReply(std::string_view code) {
  return json::object{{"type", "error"}, {"error", std::string(code)}};
}

std::optional<json::value> jsonArgument(std::string_view arg) {
  auto parsed = json::parse(arg);
  if (!parsed) return std::nullopt;
  return std::move(parsed->value);
}

std::string connectionId(const tolva::state& s) {
  return s.initial.deviceId + "-" + std::to_string(s.connection);
}

confirmation waitingNow(tolva::state& s, clock::timePoint now) {
  // The bound is inclusive: at exactly lapseAt the import is gone, and BOOT falls through to
  // whatever waits next.
  if (s.importing && now >= s.importing->lapseAt) {
    if (s.importing->usb) s.usbState = "expired";
    s.importing.reset();
  }
  if (s.importing) return confirmation::import;
  if (s.removing) return confirmation::remove;
  if (!s.switchTo.empty()) return confirmation::profileSwitch;
  if (s.unbinding) return confirmation::unbind;
  // A confirmed export keeps its nonce, so the flag is what ends this wait.
  if (!s.exportNonce.empty() && !s.exportConfirmed) return confirmation::exportRoute;
  if (s.pairing && s.pushedProfile) return confirmation::pairing;
  if (s.session && s.session->granted && !s.session->active) return confirmation::session;
  return confirmation::none;
}

// Runs waitingNow first, so a lapsed import is never stored, then carries out one confirmation and
// clears what made it wait; a second call can't repeat it.
confirmation confirm(tolva::state& s) {
  confirmation what = waitingNow(s, clock::now());
  switch (what) {
    case confirmation::import:
      if (s.importing->usb) s.usbState = "saved";
      storePackage(s, std::move(s.importing->configuration));
      s.importing.reset();
      break;
    case confirmation::remove:
      // Matches by id alone, and the generation goes up even when no package matched.
      std::erase_if(s.packages, [&](const auto& p) { return p.text("id") == s.removing->first; });
      ++s.generation;
      s.removing.reset();
      break;
    case confirmation::profileSwitch:
      // Emptying switchTo in the same step ends the wait.
      s.activeId = std::exchange(s.switchTo, {});
      break;
    case confirmation::unbind:
      clearRoutes(s);
      break;
    case confirmation::exportRoute:
      s.exportConfirmed = true;
      break;
    case confirmation::pairing:
      storeProfile(s, std::move(*s.pushedProfile));
      s.pushedProfile.reset();
      s.pairing = false;
      // Kept after the pairing ends so that its nonce still identifies it.
      s.pairedNonce = s.pairNonce;
      break;
    case confirmation::session:
      s.session->granted = false;
      s.session->active = true;
      break;
    case confirmation::none:
      break;
  }
  return what;
}

// The package of a session shows as soon as the session exists, its code only once BOOT has made
// it active.
json::value computedStatus(const tolva::state& s) {
  bool active = s.session && s.session->active;
  json::value status = json::object{
      {"type", "status"},
      {"product", s.product},
      {"firmware", "0.6.0-emulator"},
      {"status", statusText(s)},
      {"storage_locked", s.locked},
      {"device_id", s.initial.deviceId},
      {"runtime_protocol", 1},
      {"package_remove", true},
      {"usb_drop", true},
      {"host_notice", true},
      {"package_generation", s.generation},
      {"connection_id", connectionId(s)},
      {"runtime_auto", false},
      {"preferred_package", ""},
      {"runtime_package", s.session ? s.session->packageId : ""},
      {"runtime_active", active},
      {"runtime_session", active ? s.session->code : ""},
      {"usb_import_state", s.usbState},
      {"usb_import_id", s.usbId},
      {"usb_import_name", s.usbName},
  };
  if (s.pairing) status.set("nonce", s.pairNonce);
  return status;
}

}  // namespace quorvex::emulator
