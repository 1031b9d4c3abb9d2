// runLocalConsole: the --ui / --ui-demo mode, from start-up to the server's stop.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "host/common/context.h"
#include "host/common/error.h"
#include "host/http/server.h"

namespace quorvex::localconsole {

struct localOptions {
  std::string home;      // the resolved --home
  std::string port;      // --port, passed on to the runtime console for --ui
  bool demo = false;     // --ui-demo
  long long uiPort = 0;  // --ui-port; 0 picks a free port
  bool noOpen = false;   // --no-open
  // Cancelled on SIGINT or SIGTERM: the console then stops as after "/api/close". Optional.
  context::ptr stop;
  // The runtime console in the foreground, which --ui without the demo flag hands over to.
  std::function<result<>(const std::string& home, const std::string& port)> runtime;
};

// Without the demo flag: the runtime console's result, or "the runtime console is not available
// in this build" while there is none. With it: builds the console, listens on
// 127.0.0.1:<uiPort>, prints "Local Console: http://127.0.0.1:<port>" and the demo notice, opens
// the browser unless noOpen, and serves until closed, idle for 300 s, or stopped. Start-up
// failures are returned before anything is printed.
result<> runLocalConsole(const localOptions& o, std::ostream& out);

// The demo console's server settings: its time limits and security headers on the port given.
http::serverOptions consoleServerOptions(int port);

}  // namespace quorvex::localconsole
