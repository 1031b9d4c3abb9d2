// Runtime authorization: the device's attestation, the phone's approval, BOOT on the device,
// then a live session; and the automatic start of it when the device asks for one.
#include "host/runtime/authorization_flow.h"

#include "host/common/encoding.h"
#include "host/common/rfc3339.h"
#include "host/runtime/confirmation.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/issues.h"
#include "host/runtime/tool_actions.h"

namespace quorvex::runtime {
namespace {

constexpr const char* scanOnPhone =
    "Scan the QR code on your Tolva, then approve this connection on your phone.";
constexpr const char* pressBootToActivate =
    "Check the configuration on your Tolva. Press BOOT to activate.";
constexpr const char* connectingTools = "Authorized. Connecting your tools automatically.";
constexpr const char* activeMessage =
    "ACTIVE. Keep your Tolva connected to use this configuration.";
constexpr const char* invalidDeviceSession = "Invalid device session.";

// The nonce inside the attestation's payload: standard Base64 of a JSON object.
result<json::value> attestationNonce(const json::value& attestation) {
  // Bad Base64, bad JSON and JSON that is not an object share one error. A missing nonce is no
  // error here: it becomes a null value and is passed on to the device.
  auto decoded = encoding::base64Decode(attestation.text("payload"));
  if (!decoded) return fail(invalidDeviceSession);
  auto parsed = json::parse(*decoded);
  if (!parsed || !parsed->value.isObject()) return fail(invalidDeviceSession);
  const json::value* nonce = parsed->value.find("nonce");
  return nonce != nullptr ? *nonce : json::value();
}

// What the service gives for the device's attestation: the session's code and poll secret, and
// the approval address, which the device shows as its QR code.
struct openedSession {
  std::string code;
  // Together with the code this is the credential for polling the session's status and for ending
  // it.
  std::string secret;
  std::string url;
};

// The device's attestation for the configuration, the service's session for it, and the
// approval address shown on the device. stage follows the steps, for a failure's report.
result<openedSession> openServerSession(deviceLink& link, const server::API& api,
                                        const context::ptr& ctx, const std::string& hostID,
                                        const std::string& configurationID, std::string& stage)
    REQUIRES(link.serialMu) {
  // While this command runs, stage still has its initial value usb_start, so a refusal is reported
  // under that.
  auto attestation = link.command(ctx, device::cmd::sessionStart(hostID, configurationID));
  if (!attestation) return fail(attestation.error());

  // Set before the post, so that a failure of the post, of the nonce or of showing the address is
  // reported as create_session.
  stage = "create_session";
  auto opened =
      api.postContext(ctx, "runtime/session", json::object{{"attestation", *attestation}});
  if (!opened) return fail(opened.error());
  openedSession made{.code = opened->text("code"),
                     .secret = opened->text("poll_secret"),
                     .url = opened->text("url")};
  auto nonce = attestationNonce(*attestation);
  if (!nonce) return fail(nonce.error());
  // The nonce goes back to the device with the address, which ties the address to the attestation
  // it has just made.
  if (auto shown = link.command(ctx, device::cmd::sessionUrl(*nonce, made.url)); !shown) {
    return fail(shown.error());
  }
  return made;
}

// The phone's grant given to the device, and given again every renewal, until the user's BOOT
// press makes the session code live there.
result<> activateOnDevice(deviceLink& link, const context::ptr& ctx, const json::value& grant,
                          const std::string& code) REQUIRES(link.serialMu) {
  auto sendGrant = [&]() -> result<> {
    // The lambda does not inherit the function's REQUIRES, so the lock analysis has to be told
    // here.
    link.serialMu.assertHeld();  // the task holds the link throughout
    auto sent = link.command(ctx, device::cmd::sessionGrant(grant));
    if (!sent) return fail(sent.error());
    return {};
  };
  // The first grant goes out before the wait; the wait then repeats it, which in the tests gives
  // 0, 15, 30, 45, 60 and 75 seconds within a limit of 90.
  if (auto sent = sendGrant(); !sent) return sent;
  return waitConfirmationRenewed(
      link, ctx, clock::scaled(activationLimit), clock::scaled(grantRenewal), sendGrant,
      [&code](const json::value& status) {
        // The code is compared too, so that a session still active from before is not taken for
        // this one.
        return status.flag("runtime_active") && status.text("runtime_session") == code;
      });
}

}  // namespace

result<> authorizationFlow::authorize() {
  configuration chosen;
  {
    std::lock_guard lock(c_.mu);
    const configuration* c = c_.state_.selected();
    if (c == nullptr) return fail("Import a supplier configuration first.");
    // Copied because the pointer leads into state guarded by mu, and the task uses the
    // configuration after the lock is gone.
    chosen = *c;
  }
  // If another operation stands in the way, this fails and no task is spawned.
  auto op = c_.operations().begin(phase::awaitingPhone, scanOnPhone);
  if (!op) return fail(op.error());
  // The task holds the link from start to end, so others that need the device wait for it. It
  // follows op.ctx and not the context it is given. The failure steps run before the operation is
  // ended.
  c_.tasks_.spawn([this, op = *op, c = std::move(chosen)](const context::ptr&) {
    std::lock_guard link(c_.link_.serialMu);
    progress run;
    result<> outcome = steps(op, c, run);
    if (!outcome) failed(op, run, outcome.error());
    c_.operations().end(op, outcome);
  });
  return {};
}

result<> authorizationFlow::steps(const operation& op, const configuration& c, progress& run) {
  if (auto opened = openSession(op, c, run); !opened) return opened;
  auto approved = awaitApproval(op, c, run);
  if (!approved) return fail(approved.error());
  bool automatic = false;
  {
    // Read once, so that the message shown and the later decision to apply the tools agree even if
    // the device changes its mind.
    std::lock_guard lock(c_.mu);
    automatic = c_.state_.automatic;
    run.stage = "device_activation";
    c_.state_.phase = phase::awaitingDevice;
    c_.state_.message = automatic ? connectingTools : pressBootToActivate;
  }
  const json::value grant =
      approved->find("grant") != nullptr ? *approved->find("grant") : json::value();
  if (auto confirmed = activateOnDevice(c_.link_, op.ctx, grant, run.code); !confirmed) {
    return confirmed;
  }
  // Parsed only after BOOT, when the device is already active; a bad expiry therefore goes through
  // failed, which sends the device SESSION_END.
  auto expires = parseRFC3339(approved->text("expires_at"));
  if (!expires) return fail(expires.error());
  {
    std::lock_guard lock(c_.mu);
    if (auto active = activateLocked(op, *expires); !active) return active;
  }
  if (!automatic) return {};
  run.stage = "apply_tools";
  if (auto applied = c_.tools().applyAutomaticTools(op.generation); !applied) {
    (void)c_.link_.command(c_.stopped_, device::cmd::sessionEnd);
    return applied;
  }
  return {};
}

result<> authorizationFlow::openSession(const operation& op, const configuration& c,
                                        progress& run) {
  auto opened = openServerSession(c_.link_, c_.api_, op.ctx, c_.hostID_, c.ID, run.stage);
  if (!opened) return fail(opened.error());
  {
    // The console keeps its own copy of the credential so that a stop can end the session; the
    // copy in run serves this task's failure steps.
    std::lock_guard lock(c_.mu);
    c_.session_.open(opened->code, opened->secret);
    c_.state_.authorization_url = opened->url;
  }
  // From here on a failure must also end the session at the service.
  run.serverSession = true;
  run.code = opened->code;
  run.secret = opened->secret;
  run.stage = "phone_approval";
  return {};
}

result<> authorizationFlow::activateLocked(const operation& op,
                                           std::chrono::system_clock::time_point expires) {
  // Both checks and the change to active happen under one hold of mu, so a stop cannot slip in
  // between and then be overwritten.
  if (auto ended = op.ctx->err()) return fail(*ended);
  if (c_.session_.generation() != op.generation) {
    return fail("Connection changed. Scan again to authorize.");
  }
  // Turns the wall time into a deadline on the program's clock: with 12:30 as the expiry and 12:00
  // as the present, it is 30 minutes from now.
  c_.session_.activate(clock::now() + std::chrono::duration_cast<clock::duration>(
                                          expires - std::chrono::system_clock::now()));
  c_.relay_.activity().newSession();
  c_.state_.active = true;
  c_.state_.phase = phase::ready;
  c_.state_.message = activeMessage;
  c_.state_.authorization_url.clear();
  return {};
}

result<json::value> authorizationFlow::awaitApproval(const operation& op, const configuration& c,
                                                     const progress& run) {
  const json::value credential = json::object{{"code", run.code}, {"poll_secret", run.secret}};
  bool hadIssue = false;
  while (!op.ctx->done()) {
    // Checked before each poll, retries included, so that a lost or locked device ends the wait
    // and not only the service's answer.
    if (auto pending = c_.devices().checkPendingDevice(c_.link_, c); !pending) {
      return fail(pending.error());
    }
    // The short limit belongs to one poll; the context is derived from op.ctx, so the end of the
    // operation cuts the poll short as well.
    auto polled = c_.api_.postContext(context::withTimeout(op.ctx, clock::scaled(statusDeadline)),
                                      "runtime/status", credential);
    if (!polled) {
      // When the operation itself is over, even an error that could be retried is final.
      if (!server::retryable(polled.error()) || op.ctx->done()) return fail(polled.error());
      std::string code;
      {
        std::lock_guard lock(c_.mu);
        setIssue(c_.state_, polled.error(), run.stage, true);
        // Copied out under the lock, because the device is told after mu has been released.
        code = c_.state_.issue ? c_.state_.issue->Code : "";
      }
      hadIssue = true;
      c_.displayIssue(code, true);
      // An interrupted sleep leaves the loop, and the return below gives the operation's own
      // reason.
      if (auto slept = op.ctx->sleepFor(clock::scaled(statusRetry)); !slept) break;
      continue;
    }
    {
      std::lock_guard lock(c_.mu);
      clearIssue(c_.state_);
    }
    // The device is told only when it was showing an issue, which spares it a command on each
    // successful poll.
    if (hadIssue) c_.displayIssue("", false);
    hadIssue = false;
    // Another status in a successful reply means waiting for the next poll.
    if (polled->text("status") == "approved") return std::move(*polled);
    if (auto slept = op.ctx->sleepFor(clock::scaled(statusPoll)); !slept) break;
  }
  return fail(op.ctx->err().value_or(error::canceled()));
}

void authorizationFlow::failed(const operation& op, const progress& run, const error& err) {
  {
    std::lock_guard lock(c_.mu);
    // A stop or another end of the connection has taken over, with its own message.
    if (c_.session_.generation() != op.generation) return;
  }
  (void)c_.link_.command(c_.stopped_, device::cmd::sessionEnd);
  std::string code;
  {
    std::lock_guard lock(c_.mu);
    // Without the pause a failing automatic attempt would start again by itself; a request from
    // the page resumes it.
    c_.automatic_.pause();
    setIssue(c_.state_, err, run.stage, false);
    code = c_.state_.issue ? c_.state_.issue->Code : "";
  }
  c_.displayIssue(code, false);
  if (!run.serverSession) return;
  // Built on stopped_ and not on op.ctx, which may have expired or been canceled and so be the
  // very cause of the failure.
  auto ctx = context::withTimeout(c_.stopped_, clock::scaled(sessionEndDeadline));
  (void)c_.api_.postContext(ctx, "runtime/end",
                            json::object{{"code", run.code}, {"poll_secret", run.secret}});
}

void authorizationFlow::maybeAuthorize() {
  {
    std::lock_guard lock(c_.mu);
    if (c_.closing_ || !c_.state_.restore_error.empty() || !c_.state_.automatic ||
        !c_.state_.connected || c_.state_.storage_locked || c_.state_.active ||
        c_.cancelOperation_ != nullptr || c_.automatic_.paused() || c_.state_.profiles.empty()) {
      return;
    }
    // Asked last, so that a call turned away by the conditions above does not use up the retry
    // interval.
    if (!c_.automatic_.begin(clock::now(), clock::scaled(automaticRetry))) return;
  }
  // Called with mu released, since authorize takes it. A failure to begin sets an error text but
  // does not pause later attempts.
  if (auto started = authorize(); !started) {
    std::lock_guard lock(c_.mu);
    c_.state_.error = runtimeError(started.error());
  }
}

result<> authorizationFlow::authorizeFromPage() {
  {
    std::lock_guard lock(c_.mu);
    c_.automatic_.resume();
  }
  return authorize();
}

}  // namespace quorvex::runtime
