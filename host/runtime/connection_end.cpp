// The end of a connection, the user's stop and the console's orderly stop.
#include "host/runtime/connection_end.h"

namespace quorvex::runtime {

restoreOutcome runtimeConsole::endConnectionLocked(std::string_view message) {
  session_.end();
  if (cancelOperation_) {
    cancelOperation_->cancel();
    cancelOperation_ = nullptr;
  }
  state_.active = false;
  state_.phase = phase::locked;
  state_.message = std::string(message);
  state_.authorization_url.clear();
  restoreOutcome r = toolConnection_.restoreRuntime(state_);
  if (r.restored && !r.failed) state_.message += text::settingsRestored + text::keptEdits(r.kept);
  return r;
}

void connectionEnd::invalidate(std::string_view message) {
  std::lock_guard lock(c_.mu);
  c_.endConnectionLocked(message);
}

void connectionEnd::invalidateSession(const context::ptr& captured, std::string_view message) {
  std::lock_guard lock(c_.mu);
  if (c_.session_.live() == captured) c_.endConnectionLocked(message);
}

restoreOutcome connectionEnd::stop() {
  std::string code;
  std::string secret;
  restoreOutcome ended;
  {
    std::lock_guard lock(c_.mu);
    c_.automatic_.pause();
    c_.state_.issue = nullptr;
    ended = c_.endConnectionLocked(text::stoppedScanAgain);
    code = c_.session_.sessionCode();
    secret = c_.session_.pollSecret();
  }
  {
    // The end of the connection has cancelled a running operation, which lets go of the link.
    std::lock_guard lock(c_.link_.serialMu);
    if (c_.link_.attached()) (void)c_.link_.command(c_.stopped_, device::cmd::sessionEnd);
  }
  if (!code.empty()) {
    (void)c_.api_.postContext(c_.stopped_, "runtime/end",
                              json::object{{"code", code}, {"poll_secret", secret}});
  }
  return ended;
}

bool connectionEnd::beginClosing() {
  std::lock_guard lock(c_.mu);
  if (c_.closing_) return false;
  c_.closing_ = true;
  c_.endConnectionLocked(text::connectionStopped);
  return true;
}

void connectionEnd::shutdown() {
  // The server's stop calls beginClosing itself (consoleRoutes::stopping), as every stop does.
  if (c_.hooks_.shutdown) c_.hooks_.shutdown();
}

void connectionEnd::closeForExit() {
  {
    std::lock_guard lock(c_.mu);
    c_.closing_ = true;
    c_.endConnectionLocked(text::connectionStopped);
  }
  std::lock_guard lock(c_.link_.serialMu);
  c_.link_.drop();
}

}  // namespace quorvex::runtime
