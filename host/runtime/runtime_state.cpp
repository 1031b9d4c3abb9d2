/*
 * Turns one runtime state into the JSON object that the page receives, and looks up its selected
 * configuration. Members are appended one after another, so the order of the statements is the
 * order in the output. Issues are written only when their pointer is set, and certain texts only
 * when non-empty. Nothing here takes a lock, so a caller passes a state that no other thread is
 * changing.
 */
#include "host/runtime/runtime_state.h"

namespace quorvex::runtime {
namespace {

json::array texts(const std::vector<std::string>& list) {
  return json::array(list.begin(), list.end());
}

void addText(json::object& o, const char* key, const std::string& v) {
  if (!v.empty()) o.emplace_back(key, v);
}

}  // namespace

// The pointer leads into this state's own profiles, so it ends with the state or with a change to
// that list.
const configuration* runtimeState::selected() const {
  for (const configuration& c : profiles) {
    if (c.ID == selected_id) return &c;
  }
  return nullptr;
}

json::value toJSON(const runtimeState& s) {
  json::object o;
  if (s.issue) o.emplace_back("issue", s.issue->toJSON());
  if (s.last_issue) o.emplace_back("last_issue", s.last_issue->toJSON());
  o.emplace_back("host_version", s.host_version);
  o.emplace_back("runtime", s.runtime);
  o.emplace_back("demo", s.demo);
  o.emplace_back("isolated", s.isolated);
  o.emplace_back("connected", s.connected);
  o.emplace_back("storage_locked", s.storage_locked);
  o.emplace_back("device_id", s.device_id);
  json::array profiles;
  for (const configuration& c : s.profiles) profiles.push_back(toJson(c));
  o.emplace_back("profiles", std::move(profiles));
  o.emplace_back("selected_id", s.selected_id);
  o.emplace_back("phase", s.phase);
  o.emplace_back("active", s.active);
  o.emplace_back("message", s.message);
  addText(o, "error", s.error);
  addText(o, "restore_error", s.restore_error);
  addText(o, "authorization_url", s.authorization_url);
  o.emplace_back("backup_saved", s.backup_saved);
  o.emplace_back("installed", s.installed);
  // An empty applied_tools drops out, while an empty selected_tools is still written as [].
  if (!s.applied_tools.empty()) o.emplace_back("applied_tools", texts(s.applied_tools));
  o.emplace_back("selected_tools", texts(s.selected_tools));
  addText(o, "tools_error", s.tools_error);
  o.emplace_back("can_remove", s.can_remove);
  o.emplace_back("usb_drop", s.usb_drop);
  o.emplace_back("auto_start", s.auto_start);
  o.emplace_back("automatic", s.automatic);
  return json::value::record(std::move(o));
}

}  // namespace quorvex::runtime
