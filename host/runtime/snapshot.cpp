// The copy of the state that the page reads.
#include "host/common/build_settings.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

runtimeState runtimeConsole::snapshot() {
  std::lock_guard lock(mu);
  lastBrowser_ = clock::now();
  runtimeState copy = state_;
  copy.host_version = build::version;
  copy.selected_tools.clear();
  copy.tools_error.clear();
  if (const configuration* c = copy.selected()) {
    auto tools = tools_.automaticTools(*c);
    if (tools) {
      copy.selected_tools = std::move(*tools);
    } else {
      copy.tools_error = runtimeError(tools.error());
    }
  }
  return copy;
}

void runtimeConsole::showError(const error& err) {
  std::lock_guard lock(mu);
  state_.error = runtimeError(err);
}

}  // namespace quorvex::runtime
