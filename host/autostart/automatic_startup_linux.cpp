// Linux: the systemd user unit, through `systemctl --user` found on the program search path.
#include "host/autostart/system_automatic.h"
#include "host/autostart/user_unit.h"

namespace quorvex::autostart {

automaticSystem systemAutomatic() {
  // Its error output is kept: it tells why the user manager could not be reached.
  return systemAutomaticFor(systemd::job(), programRunner({"systemctl", "--user"}, true));
}

const char* automaticStartupKind() {
  return "a systemd user unit, ~/.config/systemd/user/app.quorvex.console.service";
}

}  // namespace quorvex::autostart
