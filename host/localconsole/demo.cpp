/*
 * Supplies the fixed routes of the simulated device and builds the settings profile for a route
 * id.
 */
#include "host/localconsole/demo.h"

#include <string>

namespace quorvex::localconsole {

// The ids select the profile in demoProfile, and each model equals that of its profile;
// prepareProfile copies the profile's model into the route.
std::vector<consoleRoute> demoRoutes() {
  return {
      {"daily", "Daily Dev", "codex", "demo-test-model"},
      {"backup", "Backup Route", "codex", "backup-model"},
      {"claude", "Claude Work", "claude-code", "demo-claude-model"},
  };
}

settings::Profile demoProfile(std::string_view routeID) {
  settings::Profile p;
  p.ID = std::string(routeID);
  p.BaseURL = std::string(demoBaseURL);
  p.Key = std::string(demoKey);
  if (routeID == "backup") {
    p.Name = "DEMO-Backup";
    p.Target = "codex";
    p.Protocol = "openai-responses";
    p.Model = "backup-model";
    p.Auth = "bearer";
  } else if (routeID == "claude") {
    p.Name = "DEMO-Claude";
    p.Target = "claude-code";
    p.Protocol = "anthropic-messages";
    p.Model = "demo-claude-model";
    p.Auth = "api-key";
  } else {
    // Also the answer for an unknown id, which is kept in p.ID as it was given.
    p.Name = "DEMO-Codex";
    p.Target = "codex";
    p.Protocol = "openai-responses";
    p.Model = "demo-test-model";
    p.Auth = "bearer";
  }
  return p;
}

}  // namespace quorvex::localconsole
