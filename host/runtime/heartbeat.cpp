// The heartbeat of an active session and the judgement of its result.
#include "host/runtime/issues.h"
#include "host/runtime/runtime_console.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

constexpr const char* heartbeatEnded =
    "Connection stopped. Your previous tool settings have been restored where possible.";

}  // namespace

void runtimeConsole::heartbeat(const context::ptr& run) {
  std::string code;
  std::string secret;
  {
    std::lock_guard lock(mu);
    if (!state_.active) return;
    code = session_.sessionCode();
    secret = session_.pollSecret();
  }
  auto ctx = context::withTimeout(run, clock::scaled(heartbeatDeadline));
  auto sent = api_.postContext(ctx, "runtime/status",
                               json::object{{"code", code}, {"poll_secret", secret}});
  std::optional<error> failed;
  if (!sent) failed = sent.error();

  std::lock_guard link(link_.serialMu);
  heartbeatOutcome judged = heartbeatResult(code, failed, clock::now());
  if (judged.ended && link_.attached()) (void)link_.command(stopped_, device::cmd::sessionEnd);
  bool current = false;
  {
    std::lock_guard lock(mu);
    current = session_.sessionCode() == code;
  }
  if (current) displayIssue(judged.code, !judged.ended && failed.has_value());
}

heartbeatOutcome runtimeConsole::heartbeatResult(std::string_view code,
                                                 const std::optional<error>& err,
                                                 clock::timePoint now) {
  std::lock_guard lock(mu);
  if (!state_.active || session_.sessionCode() != code) return {};
  if (!err) {
    networkLostAt_.reset();
    clearIssue(state_);
    return {};
  }
  const auto* f = err->payload<server::apiFailure>();
  if (f != nullptr && f->Retryable) {
    if (!networkLostAt_) networkLostAt_ = now;
    if (now - *networkLostAt_ < clock::scaled(networkGrace) && !session_.expired(now)) {
      setIssue(state_, *err, "connection_check", true);
      return {.ended = false, .code = state_.issue ? state_.issue->Code : ""};
    }
  }
  autoPaused_ = true;
  endConnectionLocked(heartbeatEnded);
  setIssue(state_, *err, "connection_check", false);
  return {.ended = true, .code = state_.issue ? state_.issue->Code : ""};
}

}  // namespace quorvex::runtime
