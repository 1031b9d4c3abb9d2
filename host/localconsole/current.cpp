/*
 * Reads the settings file of the chosen tool under the home directory and reduces it to a name and
 * a model for display. Failures become display texts too, so callers have no error to handle.
 */
#include "host/localconsole/current.h"

#include "host/settings/document.h"
#include "host/settings/transaction.h"

namespace quorvex::localconsole {
namespace {

// A missing key and a value that is not a string both count as empty, so current treats them as
// not configured.
std::string textAt(const settings::tree& t, const settings::keyPath& path) {
  auto v = t.lookup(path);
  if (!v || !v->isString()) return "";
  return *v->asString();
}

}  // namespace

currentConfig current(const std::string& home, std::string_view tool) {
  // The console names the tool of a route; anything but Claude Code shows Codex's file.
  bool claude = settings::parseTool(tool) == settings::tool::claudeCode;
  settings::tool t = claude ? settings::tool::claudeCode : settings::tool::codex;
  std::string path = home + "/" + std::string(settings::settingsTarget(t));
  auto doc = settings::readDocument(path, t);
  if (!doc) return {"Could not read", "Not read"};
  if (claude) {
    std::string model = textAt(doc->tree, {"env", "ANTHROPIC_MODEL"});
    if (!model.empty()) return {"Configured", model};
  } else {
    std::string provider = textAt(doc->tree, {"model_provider"});
    std::string model = textAt(doc->tree, {"model"});
    // The provider alone is enough: with no model set, the name is shown beside an empty model.
    if (!provider.empty()) return {provider, model};
    if (!model.empty()) return {"Configured", model};
  }
  return {"Not configured", "Not configured"};
}

}  // namespace quorvex::localconsole
