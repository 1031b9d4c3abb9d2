// runtimeState: what the page sees of the runtime console, and its JSON form.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/common/json.h"
#include "host/runtime/configuration.h"
#include "host/server/diagnosis.h"

namespace quorvex::runtime {

// Phases of the console.
namespace phase {
inline constexpr const char* locked = "locked";
inline constexpr const char* importing = "importing";
inline constexpr const char* removing = "removing";
inline constexpr const char* deviceImport = "device_import";
inline constexpr const char* awaitingPhone = "awaiting_phone";
inline constexpr const char* awaitingDevice = "awaiting_device";
inline constexpr const char* ready = "ready";
inline constexpr const char* active = "active";
}  // namespace phase

// Issue records are shared between the state and its snapshots and never changed in place.
using issueRecord = std::shared_ptr<const server::connectionIssue>;

struct runtimeState {
  issueRecord issue;
  issueRecord last_issue;
  std::string host_version;
  bool runtime = true;
  bool demo = false;
  bool isolated = false;
  bool connected = false;
  bool storage_locked = false;
  std::string device_id;
  std::vector<configuration> profiles;
  std::string selected_id;
  std::string phase = phase::locked;
  bool active = false;
  std::string message;
  std::string error;
  std::string restore_error;
  std::string authorization_url;
  bool backup_saved = false;
  bool installed = false;
  std::vector<std::string> applied_tools;
  std::vector<std::string> selected_tools;
  std::string tools_error;
  bool can_remove = false;
  bool usb_drop = false;
  bool auto_start = false;
  bool automatic = false;

  // The configuration whose id is selected_id (the first such), or none.
  const configuration* selected() const;
};

// The served object, members in their fixed order; the optional ones left out when empty.
json::value toJSON(const runtimeState& s);

}  // namespace quorvex::runtime
