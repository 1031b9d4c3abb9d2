// The Tolva's command vocabulary: the text of each command line, and a typed view of STATUS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/common/json.h"

namespace quorvex::device {

namespace cmd {

// Commands without an argument.
inline constexpr std::string_view hello = "HELLO";
inline constexpr std::string_view status = "STATUS";
inline constexpr std::string_view unbind = "UNBIND";
inline constexpr std::string_view pairStart = "PAIR_START";
inline constexpr std::string_view configGet = "CONFIG_GET";  // starts an export
inline constexpr std::string_view cancel = "CANCEL";
inline constexpr std::string_view deviceKey = "DEVICE_KEY";
inline constexpr std::string_view packageList = "PACKAGE_LIST";
inline constexpr std::string_view sessionEnd = "SESSION_END";

// Plain arguments, written unchanged.
std::string profileSwitch(std::string_view profileId);
std::string configGetWith(std::string_view nonce);

// JSON arguments, written compactly by the JSON writer (keys in byte order, <>& escaped).
std::string pairUrl(std::string_view nonce, std::string_view url);
std::string configPush(const json::value& grant);
std::string packageImport(std::string_view payload, std::string_view signature);
std::string packageRemove(std::string_view packageHash, std::string_view packageId);
std::string sessionStart(std::string_view hostId, std::string_view packageId);
// The nonce is passed on as the device gave it, whatever its JSON type.
std::string sessionUrl(const json::value& nonce, std::string_view url);
std::string sessionGrant(const json::value& grant);
std::string sessionProve(const json::value& challenge);
std::string hostNotice(std::string_view code, bool retrying);

}  // namespace cmd

// The STATUS reply fields that the host reads. A field that is absent or of another type reads
// as empty text, false or no number.
struct deviceStatus {
  std::string status;  // "unbound", "pending", "bound", "awaiting_..._confirmation"
  bool storage_locked = false;
  std::string device_id;
  std::string nonce;  // the pairing nonce while pending
  std::optional<double> runtime_protocol;
  bool package_remove = false;
  bool usb_drop = false;
  bool host_notice = false;
  std::optional<double> package_generation;
  std::string connection_id;
  bool runtime_auto = false;
  std::string preferred_package;
  std::string runtime_package;
  bool runtime_active = false;
  std::string runtime_session;
  std::string usb_import_state;
  std::string usb_import_id;
  std::string usb_import_name;
};

deviceStatus readStatus(const json::value& reply);

}  // namespace quorvex::device
