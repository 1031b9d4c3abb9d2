// The end of a connection, the user's stop and the console's orderly stop.
#include "host/runtime/runtime_console.h"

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
  restoreOutcome r = tools_.restoreRuntime(state_);
  if (r.restored && !r.failed) state_.message += text::settingsRestored + text::keptEdits(r.kept);
  return r;
}

void runtimeConsole::invalidate(std::string_view message) {
  std::lock_guard lock(mu);
  endConnectionLocked(message);
}

restoreOutcome runtimeConsole::stop() {
  std::string code;
  std::string secret;
  restoreOutcome ended;
  {
    std::lock_guard lock(mu);
    autoPaused_ = true;
    state_.issue = nullptr;
    ended = endConnectionLocked(text::stoppedScanAgain);
    code = session_.sessionCode();
    secret = session_.pollSecret();
  }
  {
    // The end of the connection has cancelled a running operation, which lets go of the link.
    std::lock_guard lock(link_.serialMu);
    if (link_.attached()) (void)link_.command(stopped_, device::cmd::sessionEnd);
  }
  if (!code.empty()) {
    (void)api_.postContext(stopped_, "runtime/end",
                           json::object{{"code", code}, {"poll_secret", secret}});
  }
  return ended;
}

bool runtimeConsole::beginClosing() {
  std::lock_guard lock(mu);
  if (closing_) return false;
  closing_ = true;
  endConnectionLocked(text::connectionStopped);
  return true;
}

void runtimeConsole::shutdown() {
  // The server's stop calls beginClosing itself (consoleRoutes::stopping), as every stop does.
  if (shutdown_) shutdown_();
}

void runtimeConsole::closeForExit() {
  {
    std::lock_guard lock(mu);
    closing_ = true;
    endConnectionLocked(text::connectionStopped);
  }
  std::lock_guard lock(link_.serialMu);
  link_.drop();
}

void runtimeConsole::openOnConnection() {
  std::string url;
  {
    std::lock_guard lock(mu);
    std::string identity = connectionID_.empty() ? state_.device_id : connectionID_;
    if (!background_ || !state_.connected || identity.empty() || identity == openedConnection_) {
      return;
    }
    openedConnection_ = identity;
    if (!openBrowser_) return;
    url = "http://" + tools_.address();
  }
  openBrowser_(url);
}

}  // namespace quorvex::runtime
