// The runtime console's mode: the console served on 127.0.0.1 until a signal, a close or idleness.
#pragma once

#include <ostream>
#include <string>

#include "host/common/context.h"
#include "host/common/error.h"
#include "host/http/opener.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

struct runtimeOptions {
  std::string home;
  std::string port;      // --port; empty: auto-detection
  long long uiPort = 0;  // 0 picks a free port
  bool noOpen = false;
  bool background = false;  // the background service
  context::ptr stop;        // ends on SIGINT or SIGTERM; optional
  runtimeOps ops = systemOps();
  // Runs the browser opener's command line; tests record it instead of starting a browser.
  http::commandRunner opener = http::runCommand;
};

result<> runRuntimeConsoleMode(const runtimeOptions& o, std::ostream& out);

}  // namespace quorvex::runtime
