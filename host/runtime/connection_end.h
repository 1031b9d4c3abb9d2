// connectionEnd: a connection ended on request (with a message, by a relayed request whose
// session failed, by the user's stop) and the console's own orderly stop.
#pragma once

#include <string_view>

#include "host/common/context.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

class connectionEnd {
 public:
  explicit connectionEnd(runtimeConsole& c) : c_(c) {}

  // Ends the connection with message.
  void invalidate(std::string_view message) EXCLUDES(c_.mu);
  // Ends the connection only while captured is still the session's live context.
  void invalidateSession(const context::ptr& captured, std::string_view message) EXCLUDES(c_.mu);
  // The user's stop: the connection ends, the device and the service are told.
  restoreOutcome stop() EXCLUDES(c_.link_.serialMu, c_.mu);
  // Sets closing and ends the connection; false when closing had begun already.
  bool beginClosing() EXCLUDES(c_.mu);
  // The orderly stop of the whole console: the server's graceful stop, which begins with
  // beginClosing.
  void shutdown();
  // The exit steps' part under the locks: closing, the end of the connection, the port closed.
  void closeForExit() EXCLUDES(c_.link_.serialMu, c_.mu);

 private:
  runtimeConsole& c_;
};

}  // namespace quorvex::runtime
