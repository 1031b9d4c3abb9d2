/*
 * Builds the page's JSON from a state snapshot: toJSON writes the members in order and calls the
 * helpers for the routes and the preview. Optional members are appended at their own place in that
 * order, which is why the object is built in pieces.
 */
#include "host/localconsole/console_state.h"

namespace quorvex::localconsole {
namespace {

json::value routeJSON(const consoleRoute& r) {
  json::object o{{"id", r.id}, {"name", r.name}, {"target_cli", r.target}};
  if (!r.model.empty()) o.emplace_back("model", r.model);
  return json::value::record(std::move(o));
}

json::value previewJSON(const consolePreview& p) {
  json::array changes;
  for (const auto& c : p.changes) {
    // The values are written as given, so a credential must already be masked when the preview is
    // made, as prepareProfile does with "Hidden".
    changes.push_back(
        json::value::record({{"field", c.field}, {"before", c.before}, {"after", c.after}}));
  }
  return json::value::record({{"before_name", p.beforeName},
                              {"after_name", p.afterName},
                              {"model", p.model},
                              {"target_cli", p.target},
                              {"changes", std::move(changes)}});
}

}  // namespace

json::value toJSON(const consoleState& s) {
  // Without routes this stays an empty array, and "profiles" is still written.
  json::array profiles;
  for (const auto& r : s.profiles) profiles.push_back(routeJSON(r));
  json::object o{{"demo", s.demo},
                 {"isolated", s.isolated},
                 {"device_id", s.deviceID},
                 {"connected", s.connected},
                 {"storage_locked", s.storageLocked},
                 {"bound", s.bound},
                 {"selected_id", s.selectedID},
                 {"active_id", s.activeID},
                 {"profiles", std::move(profiles)},
                 {"phase", s.phase},
                 {"message", s.message}};
  if (!s.error.empty()) o.emplace_back("error", s.error);
  o.emplace_back("current_name", s.currentName);
  // A null pointer means that no change is prepared; the member is then absent, not null.
  if (s.preview) o.emplace_back("preview", previewJSON(*s.preview));
  o.emplace_back("backup_saved", s.backupSaved);
  o.emplace_back("installed", s.installed);
  return json::value::record(std::move(o));
}

}  // namespace quorvex::localconsole
