/*
 * Builds the text of command lines for the device and turns its STATUS reply into a typed struct.
 * The public builders hand their arguments to private helpers: plain pastes text after the command
 * word, withJson writes one JSON value there, and withPair assembles a two-key object and passes
 * it on to withJson. They keep no state and do no I/O, so the caller gets a string that it still
 * has to send.
 */
#include "host/device/commands.h"

namespace quorvex::device {
namespace cmd {
namespace {

// The space is written for an empty argument too: configGetWith("") gives "CONFIG_GET " and not
// the bare word.
std::string plain(std::string_view word, std::string_view argument) {
  return std::string(word) + " " + std::string(argument);
}

std::string withJson(std::string_view word, const json::value& argument) {
  return std::string(word) + " " + json::write(argument);
}

// The values come in by value so that they can be moved into the object. Which pair is set first
// does not show in the text, since the writer sorts the keys.
std::string withPair(std::string_view word, std::string_view keyA, json::value a,
                     std::string_view keyB, json::value b) {
  json::value argument = json::object{};
  argument.set(std::string(keyA), std::move(a));
  argument.set(std::string(keyB), std::move(b));
  return withJson(word, argument);
}

}  // namespace

std::string profileSwitch(std::string_view profileId) { return plain("PROFILE_SWITCH", profileId); }
std::string configGetWith(std::string_view nonce) { return plain("CONFIG_GET", nonce); }

std::string pairUrl(std::string_view nonce, std::string_view url) {
  return withPair("PAIR_URL", "nonce", nonce, "url", url);
}
std::string configPush(const json::value& grant) { return withJson("CONFIG_PUSH", grant); }
std::string packageImport(std::string_view payload, std::string_view signature) {
  return withPair("PACKAGE_IMPORT", "payload", payload, "signature", signature);
}
std::string packageRemove(std::string_view packageHash, std::string_view packageId) {
  return withPair("PACKAGE_REMOVE", "package_hash", packageHash, "package_id", packageId);
}
std::string sessionStart(std::string_view hostId, std::string_view packageId) {
  return withPair("SESSION_START", "host_id", hostId, "package_id", packageId);
}
// Taking the nonce as a JSON value keeps its type: a number goes out without quotes.
std::string sessionUrl(const json::value& nonce, std::string_view url) {
  return withPair("SESSION_URL", "nonce", nonce, "url", url);
}
std::string sessionGrant(const json::value& grant) { return withJson("SESSION_GRANT", grant); }
std::string sessionProve(const json::value& challenge) {
  return withJson("SESSION_PROVE", challenge);
}
// Both keys are sent even when there is nothing to report: an empty code gives
// {"code":"","retrying":false}.
std::string hostNotice(std::string_view code, bool retrying) {
  return withPair("HOST_NOTICE", "code", code, "retrying", retrying);
}

}  // namespace cmd

// No field is required. An absent flag looks the same as false, but the numbers are optional, so 0
// and absent stay apart.
deviceStatus readStatus(const json::value& reply) {
  return deviceStatus{
      .status = reply.text("status"),
      .storage_locked = reply.flag("storage_locked"),
      .device_id = reply.text("device_id"),
      .nonce = reply.text("nonce"),
      .runtime_protocol = reply.num("runtime_protocol"),
      .package_remove = reply.flag("package_remove"),
      .usb_drop = reply.flag("usb_drop"),
      .host_notice = reply.flag("host_notice"),
      .package_generation = reply.num("package_generation"),
      .connection_id = reply.text("connection_id"),
      .runtime_auto = reply.flag("runtime_auto"),
      .preferred_package = reply.text("preferred_package"),
      .runtime_package = reply.text("runtime_package"),
      .runtime_active = reply.flag("runtime_active"),
      .runtime_session = reply.text("runtime_session"),
      .usb_import_state = reply.text("usb_import_state"),
      .usb_import_id = reply.text("usb_import_id"),
      .usb_import_name = reply.text("usb_import_name"),
  };
}

}  // namespace quorvex::device
