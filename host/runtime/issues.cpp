// Connection issues: set, resolved, and shown on the device.
#include <chrono>

#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

void runtimeConsole::setIssueLocked(const error& err, std::string_view stage, bool retrying) {
  server::connectionIssue made = server::diagnose(err, stage, retrying);
  const issueRecord& current = state_.issue;
  if (current && current->Code == made.Code && current->Stage == made.Stage &&
      current->Retrying == made.Retrying) {
    return;
  }
  state_.issue = std::make_shared<const server::connectionIssue>(std::move(made));
  state_.last_issue = state_.issue;
}

void runtimeConsole::clearIssueLocked() {
  if (!state_.issue) return;
  server::connectionIssue resolved = *state_.issue;
  resolved.ResolvedAt = server::issueTime(std::chrono::system_clock::now());
  state_.last_issue = std::make_shared<const server::connectionIssue>(std::move(resolved));
  state_.issue = nullptr;
}

void runtimeConsole::displayIssue(std::string_view code, bool retrying) {
  bool notice = false;
  {
    std::lock_guard lock(mu);
    notice = hasHostNotice_;
  }
  if (!notice || !link_.attached()) return;
  (void)link_.command(stopped_, device::cmd::hostNotice(code, retrying));
}

}  // namespace quorvex::runtime
