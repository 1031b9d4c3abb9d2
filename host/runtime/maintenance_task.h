// maintenanceTask: a tick a second that watches the device, reconnects it, ends expired
// sessions, sends the heartbeat and ends an idle foreground console.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

// What a heartbeat's judgement reports.
struct heartbeatOutcome {
  bool ended = false;
  std::string code;  // the issue code to show on the device; empty when nothing is shown
};

class maintenanceTask {
 public:
  explicit maintenanceTask(runtimeConsole& c) : c_(c) {}

  // Ticks until run ends, or until the console has been idle too long: then it stops it.
  void run(const context::ptr& run);
  // One tick at time t, with s its whole seconds since 1970 (tests drive ticks at chosen times).
  // Gives false when the console has been idle too long.
  bool tick(const context::ptr& run, clock::timePoint t, long long s) EXCLUDES(c_.mu);
  // The judgement of the heartbeat of session code that ended with err (none: it succeeded).
  heartbeatOutcome heartbeatResult(std::string_view code, const std::optional<error>& err,
                                   clock::timePoint now) EXCLUDES(c_.mu);
  // Opens the page for a new device connection in the background service.
  void openOnConnection() EXCLUDES(c_.mu);

 private:
  void checkDevice(const context::ptr& run) REQUIRES(c_.link_.serialMu) EXCLUDES(c_.mu);
  void heartbeat(const context::ptr& run) EXCLUDES(c_.link_.serialMu, c_.mu);

  runtimeConsole& c_;
};

}  // namespace quorvex::runtime
