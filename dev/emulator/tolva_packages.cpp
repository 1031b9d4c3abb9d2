// Configuration and runtime-session commands.
#include <algorithm>

#include "dev/emulator/device_key.h"
#include "dev/emulator/tolva_state.h"
#include "host/common/build_settings.h"
#include "host/common/encoding.h"
#include "host/runtime/configuration.h"

namespace quorvex::emulator {

namespace {

// The pointer leads into s.packages and holds only until that list changes. Null means that no
// configuration has the id.
const json::value* packageById(const tolva::state& s, std::string_view id) {
  for (const auto& p : s.packages) {
    if (p.text("id") == id) return &p;
  }
  return nullptr;
}

// The address's last path segment: the session code when the grant does not name it.
std::string lastSegment(std::string_view url) {
  // Query and fragment go first, so that a slash inside them is not taken for a path separator:
  // "/a/URL2/?x=1#f" becomes "/a/URL2/", loses its trailing slash and gives "URL2".
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  // Text without a slash is its own last segment, and empty text stays empty.
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

// Shared by PACKAGE_IMPORT and usbDrop. The failure texts go out as they are, as the command's
// error or as the USB import state, so their spelling is part of the protocol. The size is tested
// before any parsing.
result<json::value> configurationOf(std::string_view file, std::string_view trustKey) {
  if (file.size() > envelopeLimit) return fail("configuration_too_large");
  auto envelope = json::parse(file);
  if (!envelope || !envelope->value.isObject()) return fail("invalid_configuration");
  // The device checks a file as the host does, against its own trust key and the development
  // gateways.
  auto verified =
      runtime::verifyConfiguration(envelope->value.text("payload"),
                                   envelope->value.text("signature"), trustKey, build::gateways());
  if (!verified) return fail("invalid_configuration");
  // What gets stored is the verified record written as JSON, not the envelope that arrived.
  return runtime::toJson(*verified);
}

json::value packageListCommand(commandScope& c) {
  return json::object{{"type", "packages"}, {"packages", json::array(c.s.packages)}};
}

json::value packageImportCommand(commandScope& c) {
  // The device takes in the file's bytes first: only an argument of a size it can hold is looked at
  // as a command argument.
  if (c.arg.size() <= envelopeLimit) {
    // This gives a malformed argument its own error: "[]" is an invalid_argument, while "{}"
    // passes and then fails as invalid_configuration. An argument of 8193 bytes skips this step
    // and is refused as configuration_too_large below.
    auto envelope = jsonArgument(c.arg);
    if (!envelope || !envelope->isObject()) return errorReply("invalid_argument");
  }
  auto configuration = configurationOf(c.arg, c.s.initial.trustKey);
  if (!configuration) return errorReply(configuration.error().text());
  // An import under a stored id takes that one's place, so it is allowed even when all eight slots
  // are in use.
  bool replaces = packageById(c.s, configuration->text("id")) != nullptr;
  if (!replaces && c.s.packages.size() >= packageLimit) return errorReply("configuration_limit");
  // Nothing is stored yet: the configuration is held with its deadline until BOOT confirms it. It
  // is set before startWait because a queued press may confirm at once.
  c.s.importing = pendingImport{*configuration, clock::now() + clock::scaled(importLapse), false};
  c.startWait(confirmation::import);
  return okReply("PACKAGE_IMPORT");
}

json::value packageRemoveCommand(commandScope& c) {
  auto arg = jsonArgument(c.arg);
  if (!arg || !arg->isObject()) return errorReply("invalid_argument");
  const json::value* stored = packageById(c.s, arg->text("package_id"));
  // The hash must match as well as the id, so a request based on an older list cannot remove a
  // revision that has replaced the one the host saw.
  if (stored == nullptr || stored->text("package_hash") != arg->text("package_hash")) {
    return errorReply("unknown_package");
  }
  // Id and hash are kept instead of the pointer, since the stored list may change before BOOT is
  // pressed.
  c.s.removing = std::pair(arg->text("package_id"), arg->text("package_hash"));
  c.startWait(confirmation::remove);
  return okReply("PACKAGE_REMOVE");
}

json::value sessionStartCommand(commandScope& c) {
  auto arg = jsonArgument(c.arg);
  if (!arg || !arg->isObject()) return errorReply("invalid_argument");
  const json::value* package = packageById(c.s, arg->text("package_id"));
  if (package == nullptr) return errorReply("unknown_package");
  // The session is built aside and put in place after signing succeeds, so a failure here leaves
  // an earlier session as it was.
  runtimeSession session;
  session.nonce = randomHex(16);
  session.hostId = arg->text("host_id");
  session.packageId = arg->text("package_id");
  json::value attested = json::object{{"connection_id", connectionId(c.s)},
                                      {"device_id", c.s.initial.deviceId},
                                      {"host_id", session.hostId},
                                      {"nonce", session.nonce},
                                      {"package_hash", package->text("package_hash")},
                                      {"package_id", session.packageId}};
  // The signature covers exactly these bytes, and the same bytes travel in base64, so the host can
  // verify them without writing the JSON again.
  std::string payload = json::write(attested);
  auto signature = c.sign(payload);
  if (!signature) return errorReply("key_unavailable");
  c.s.session = std::move(session);
  return json::object{{"type", "session"},
                      {"payload", encoding::base64Encode(payload)},
                      {"signature", encoding::hexEncode(*signature)},
                      {"public_key", c.publicKey},
                      {"device_id", c.s.initial.deviceId}};
}

json::value sessionUrlCommand(commandScope& c) {
  auto arg = jsonArgument(c.arg);
  if (!arg || !arg->isObject()) return errorReply("invalid_argument");
  if (!c.s.session) return errorReply("no_session");
  // The nonce ties the address to this session; one meant for an earlier session is refused.
  if (arg->text("nonce") != c.s.session->nonce) return errorReply("invalid_nonce");
  c.s.session->url = arg->text("url");
  return okReply("SESSION_URL");
}

json::value sessionGrantCommand(commandScope& c) {
  // Any JSON value will do as a grant, not just an object: a plain string has no code and falls
  // back to the address.
  auto grant = jsonArgument(c.arg);
  if (!grant) return errorReply("invalid_argument");
  if (!c.s.session) return errorReply("no_session");
  runtimeSession& session = *c.s.session;
  // A repeat must not start the wait again, nor ask for another BOOT once the session is active.
  if (session.granted || session.active) return okReply("SESSION_GRANT");  // a repeat
  std::string code = grant->text("code");
  // The fallback reads the address from SESSION_URL, so that command has to come before a grant
  // without a code.
  session.code = code.empty() ? lastSegment(session.url) : code;
  session.granted = true;
  c.startWait(confirmation::session);
  return okReply("SESSION_GRANT");
}

json::value sessionProveCommand(commandScope& c) {
  auto challenge = jsonArgument(c.arg);
  if (!challenge) return errorReply("invalid_argument");
  // A grant alone is not enough; the session has to be active, which takes a BOOT press.
  if (!c.s.session || !c.s.session->active) return errorReply("session_inactive");
  // The parsed challenge is written out again and that text is signed, so a verifier must use the
  // same written form, not the spacing the host sent.
  auto signature = c.sign(json::write(*challenge));
  if (!signature) return errorReply("key_unavailable");
  return json::object{{"type", "proof"},
                      {"session", c.s.session->code},
                      {"challenge", *challenge},
                      {"device_id", c.s.initial.deviceId},
                      {"signature", encoding::hexEncode(*signature)}};
}

json::value sessionEndCommand(commandScope& c) {
  c.s.session.reset();
  c.s.removing.reset();
  if (c.s.importing) {
    // A USB import has a state that STATUS reports, so its end is recorded there; an import by
    // command just goes away.
    if (c.s.importing->usb) c.s.usbState = "cancelled";
    c.s.importing.reset();
  }
  return okReply("SESSION_END");
}

json::value hostNoticeCommand(commandScope& c) {
  auto arg = jsonArgument(c.arg);
  if (!arg || !arg->isObject()) return errorReply("invalid_argument");
  c.s.lastNotice = *arg;
  return okReply("HOST_NOTICE");
}

}  // namespace quorvex::emulator
