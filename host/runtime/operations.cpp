// Operations: one task at a time that owns the device link until a confirmation ends it.
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

result<runtimeConsole::operation> runtimeConsole::beginOperation(std::string_view phaseName,
                                                                 std::string_view message) {
  std::lock_guard lock(mu);
  if (closing_ || operationRunningLocked() || state_.phase == phase::deviceImport ||
      !state_.connected || state_.storage_locked) {
    return fail(text::notReady);
  }
  endConnectionLocked(message);
  // No operation while the tools' original settings cannot be put back.
  if (!state_.restore_error.empty()) return fail(state_.restore_error);
  state_.error.clear();
  state_.issue = nullptr;
  networkLostAt_.reset();
  state_.phase = std::string(phaseName);
  state_.message = std::string(message);
  // Not the request's that began it: only an end of connection, the limit or the console's stop
  // ends it.
  auto ctx = context::withTimeout(stopped_, clock::scaled(operationLimit));
  cancelOperation_ = ctx;
  return operation{ctx, session_.generation()};
}

void runtimeConsole::finishOperation(std::uint64_t generation, const result<>& outcome) {
  std::lock_guard lock(mu);
  // A stop, a disconnection or another end of connection took over; its message stands.
  if (generation != session_.generation()) return;
  cancelOperation_ = nullptr;
  if (outcome) return;
  endConnectionLocked(text::operationEnded);
  if (!state_.issue) state_.error = runtimeError(outcome.error());
}

void runtimeConsole::endOperation(const operation& op, const result<>& outcome) {
  {
    std::lock_guard lock(mu);
    if (session_.generation() == op.generation && cancelOperation_) cancelOperation_->cancel();
  }
  finishOperation(op.generation, outcome);
}

}  // namespace quorvex::runtime
