// Connection issues: set, resolved, and shown on the device.
#include "host/runtime/issues.h"

#include <chrono>
#include <memory>

#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

// Setting an issue points both the current and the last pointer at one shared const record;
// clearing swaps in a resolved copy as the last, so state copies taken earlier keep theirs
// unchanged.
void setIssue(runtimeState& state, const error& err, std::string_view stage, bool retrying) {
  server::connectionIssue made = server::diagnose(err, stage, retrying);
  const issueRecord& current = state.issue;
  // The time is not compared, so a failure that repeats keeps its first record.
  if (current && current->Code == made.Code && current->Stage == made.Stage &&
      current->Retrying == made.Retrying) {
    return;
  }
  state.issue = std::make_shared<const server::connectionIssue>(std::move(made));
  state.last_issue = state.issue;
}

void clearIssue(runtimeState& state) {
  if (!state.issue) return;
  server::connectionIssue resolved = *state.issue;
  resolved.ResolvedAt = server::issueTime(std::chrono::system_clock::now());
  state.last_issue = std::make_shared<const server::connectionIssue>(std::move(resolved));
  state.issue = nullptr;
}

void runtimeConsole::displayIssue(std::string_view code, bool retrying) {
  bool notice = false;
  {
    // Only the flag is read under mu, which is released before the command goes to the device.
    std::lock_guard lock(mu);
    notice = hasHostNotice_;
  }
  if (!notice || !link_.attached()) return;
  (void)link_.command(stopped_, device::cmd::hostNotice(code, retrying));
}

}  // namespace quorvex::runtime
