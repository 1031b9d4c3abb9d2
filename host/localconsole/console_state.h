// consoleState: the demo console's state as the page reads it, and its JSON form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/json.h"

namespace quorvex::localconsole {

namespace phase {
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view confirmExport = "confirm_export";
inline constexpr std::string_view canceling = "canceling";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view applied = "applied";
inline constexpr std::string_view restored = "restored";
inline constexpr std::string_view closed = "closed";
}  // namespace phase

// One route of the simulated device.
struct consoleRoute {
  std::string id;
  std::string name;
  std::string target;  // target_cli
  std::string model;   // left out of the JSON when empty
};

struct consoleChange {
  std::string field;
  std::string before;
  std::string after;
};

// The prepared change as the page previews it. Never changed once made, so snapshots share it.
struct consolePreview {
  std::string beforeName;
  std::string afterName;
  std::string model;
  std::string target;
  std::vector<consoleChange> changes;
};

struct consoleState {
  bool demo = false;
  bool isolated = false;
  std::string deviceID;
  bool connected = false;
  bool storageLocked = false;
  bool bound = false;
  std::string selectedID;
  std::string activeID;
  std::vector<consoleRoute> profiles;
  std::string phase;
  std::string message;
  std::string error;  // left out when empty
  std::string currentName;
  std::shared_ptr<const consolePreview> preview;  // left out when none
  bool backupSaved = false;
  bool installed = false;
};

// The object of "/api/state", members in the record's field order.
json::value toJSON(const consoleState& s);

}  // namespace quorvex::localconsole
