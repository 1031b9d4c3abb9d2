// macOS: the launch agent, through /bin/launchctl in the user's GUI domain.
#include "host/autostart/launch_agent.h"
#include "host/autostart/system_automatic.h"

namespace quorvex::autostart {

automaticSystem systemAutomatic() {
  return systemAutomaticFor(launchd::job(), programRunner({launchd::launchctl}, false));
}

const char* automaticStartupKind() {
  return "a launch agent, ~/Library/LaunchAgents/app.quorvex.console.plist";
}

}  // namespace quorvex::autostart
