// Operations: one task at a time that owns the device link until a confirmation ends it.
#include "host/runtime/operation_runner.h"

namespace quorvex::runtime {

result<operation> operationRunner::begin(std::string_view phaseName, std::string_view message) {
  std::lock_guard lock(c_.mu);
  if (c_.closing_ || c_.cancelOperation_ != nullptr || c_.state_.phase == phase::deviceImport ||
      !c_.state_.connected || c_.state_.storage_locked) {
    return fail(text::notReady);
  }
  c_.endConnectionLocked(message);
  // No operation while the tools' original settings cannot be put back.
  if (!c_.state_.restore_error.empty()) return fail(c_.state_.restore_error);
  c_.state_.error.clear();
  c_.state_.issue = nullptr;
  c_.networkLostAt_.reset();
  c_.state_.phase = std::string(phaseName);
  c_.state_.message = std::string(message);
  // Not the request's that began it: only an end of connection, the limit or the console's stop
  // ends it.
  auto ctx = context::withTimeout(c_.stopped_, clock::scaled(operationLimit));
  c_.cancelOperation_ = ctx;
  return operation{ctx, c_.session_.generation()};
}

void operationRunner::finish(std::uint64_t generation, const result<>& outcome) {
  std::lock_guard lock(c_.mu);
  // A stop, a disconnection or another end of connection took over; its message stands.
  if (generation != c_.session_.generation()) return;
  c_.cancelOperation_ = nullptr;
  if (outcome) return;
  c_.endConnectionLocked(text::operationEnded);
  if (!c_.state_.issue) c_.state_.error = runtimeError(outcome.error());
}

void operationRunner::end(const operation& op, const result<>& outcome) {
  {
    std::lock_guard lock(c_.mu);
    if (c_.session_.generation() == op.generation && c_.cancelOperation_)
      c_.cancelOperation_->cancel();
  }
  finish(op.generation, outcome);
}

}  // namespace quorvex::runtime
