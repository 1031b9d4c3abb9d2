// runLocalConsole: the --ui-demo mode, from start-up to the server's stop.
#pragma once

#include <ostream>
#include <string>

#include "host/common/context.h"
#include "host/common/error.h"
#include "host/http/console_frame.h"

namespace quorvex::localconsole {

struct localOptions {
  std::string home;      // the resolved --home
  long long uiPort = 0;  // --ui-port; 0 picks a free port
  bool noOpen = false;   // --no-open
  // Cancelled on SIGINT or SIGTERM: the console then stops as after "/api/close". Optional.
  context::ptr stop;
};

// Builds the demo console, listens on 127.0.0.1:<uiPort>, prints "Local Console:
// http://127.0.0.1:<port>" and the demo notice, opens the browser unless noOpen, and serves
// until closed, idle for 300 s, or stopped. Start-up failures are returned before anything is
// printed.
result<> runLocalConsole(const localOptions& o, std::ostream& out);

// The demo console's values for the console frame: cookie, policy, limits and statuses.
http::consoleValues consoleValues();

}  // namespace quorvex::localconsole
