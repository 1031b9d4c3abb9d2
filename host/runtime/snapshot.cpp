// The copies of the state that the page and a relayed request read.
#include "host/common/build_settings.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

runtimeState runtimeConsole::snapshot() {
  std::lock_guard lock(mu);
  lastBrowser_ = clock::now();
  // The fields below are filled in on the copy, so state_ itself keeps no tool list or error from
  // an earlier call.
  runtimeState copy = state_;
  copy.host_version = build::version;
  copy.selected_tools.clear();
  copy.tools_error.clear();
  // Looked up in the copy, whose profiles stay unchanged until the return, so c remains valid.
  if (const configuration* c = copy.selected()) {
    auto tools = toolConnection_.automaticTools(*c);
    if (tools) {
      copy.selected_tools = std::move(*tools);
    } else {
      copy.tools_error = runtimeError(tools.error());
    }
  }
  return copy;
}

// One hold of mu covers every field, so the live context, code and secret belong to the same
// moment of the session.
relayView runtimeConsole::relaySnapshot() {
  std::lock_guard lock(mu);
  relayView v;
  v.live = session_.live();
  v.active = state_.active;
  // Without an issue the pointer is null, which reads as not retrying.
  v.retrying = state_.issue && state_.issue->Retrying;
  if (const configuration* c = state_.selected()) v.selected = *c;
  v.code = session_.sessionCode();
  v.secret = session_.pollSecret();
  return v;
}

void runtimeConsole::showError(const error& err) {
  std::lock_guard lock(mu);
  state_.error = runtimeError(err);
}

}  // namespace quorvex::runtime
