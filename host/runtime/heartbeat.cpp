// The heartbeat of an active session and the judgement of its result.
#include "host/runtime/issues.h"
#include "host/runtime/maintenance_task.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

constexpr const char* heartbeatEnded =
    "Connection stopped. Your previous tool settings have been restored where possible.";

}  // namespace

// The code and secret are copied under mu and the request is sent with no lock held, so a slow
// server blocks neither the page nor the device. The session may therefore change during the
// request, and the copied code is compared again afterwards.
void maintenanceTask::heartbeat(const context::ptr& run) {
  std::string code;
  std::string secret;
  {
    std::lock_guard lock(c_.mu);
    if (!c_.state_.active) return;
    code = c_.session_.sessionCode();
    secret = c_.session_.pollSecret();
  }
  auto ctx = context::withTimeout(run, clock::scaled(heartbeatDeadline));
  auto sent = c_.api_.postContext(ctx, "runtime/status",
                                  json::object{{"code", code}, {"poll_secret", secret}});
  std::optional<error> failed;
  if (!sent) failed = sent.error();

  // serialMu is taken before mu, as in the import and remove tasks; the opposite order could
  // deadlock with them. It stays held from the judgement to the display, so no other exchange
  // comes between.
  std::lock_guard link(c_.link_.serialMu);
  heartbeatOutcome judged = heartbeatResult(code, failed, clock::now());
  // Sent under stopped_, not ctx, whose deadline may already have passed in the failed request.
  if (judged.ended && c_.link_.attached())
    (void)c_.link_.command(c_.stopped_, device::cmd::sessionEnd);
  bool current = false;
  {
    std::lock_guard lock(c_.mu);
    current = c_.session_.sessionCode() == code;
  }
  if (current) c_.displayIssue(judged.code, !judged.ended && failed.has_value());
}

heartbeatOutcome maintenanceTask::heartbeatResult(std::string_view code,
                                                  const std::optional<error>& err,
                                                  clock::timePoint now) {
  std::lock_guard lock(c_.mu);
  // A result for a session that has ended or been replaced changes nothing.
  if (!c_.state_.active || c_.session_.sessionCode() != code) return {};
  if (!err) {
    c_.networkLostAt_.reset();
    clearIssue(c_.state_);
    return {};
  }
  const auto* f = err->payload<server::apiFailure>();
  // Only a failure marked Retryable gets the grace; another error ends the connection at once.
  if (f != nullptr && f->Retryable) {
    // Only the first failure of a run sets the time, and a success clears it. With the unscaled 60
    // s, a failure 50 s after the first is tolerated and one at 60 s ends the connection, as does
    // an expired session before that.
    if (!c_.networkLostAt_) c_.networkLostAt_ = now;
    if (now - *c_.networkLostAt_ < clock::scaled(networkGrace) && !c_.session_.expired(now)) {
      setIssue(c_.state_, *err, "connection_check", true);
      return {.ended = false, .code = c_.state_.issue ? c_.state_.issue->Code : ""};
    }
  }
  c_.automatic_.pause();
  c_.endConnectionLocked(heartbeatEnded);
  setIssue(c_.state_, *err, "connection_check", false);
  return {.ended = true, .code = c_.state_.issue ? c_.state_.issue->Code : ""};
}

}  // namespace quorvex::runtime
