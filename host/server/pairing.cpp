#include "host/server/pairing.h"

#include "host/device/commands.h"

namespace quorvex::server {
namespace {

// The pair of code and poll secret that proves the right to poll, claim, complete and cancel.
struct credential {
  std::string code;
  std::string pollSecret;

  json::value body() const { return json::object{{"code", code}, {"poll_secret", pollSecret}}; }
};

void say(std::ostream& out, std::string_view line) { out << line << std::endl; }

// The reply whose nonce and device id the pairing uses: a pending device's own STATUS (so that
// an interrupted pairing resumes), else PAIR_START.
result<json::value> deviceSession(device::runtimeBoard& board) {
  auto status = board.command(context::background(), device::cmd::status);
  if (!status) return status;
  if (status->text("status") == "pending") return status;
  return board.command(context::background(), device::cmd::pairStart);
}

// The verification code as the server sent it: text as is, another value in its JSON form.
std::string verificationText(const json::value& session) {
  const json::value* v = session.find("verification_code");
  if (v == nullptr || v->isNull()) return "";
  if (const std::string* s = v->asString()) return *s;
  return json::write(*v);
}

std::string pageAddress(const API& api, const json::value& session, const credential& cred,
                        std::string_view defaultBase) {
  while (defaultBase.ends_with('/')) defaultBase.remove_suffix(1);
  if (api.base == defaultBase) return session.text("url");
  return std::string(defaultBase) + "/p/" + cred.code;
}

// Polls pair/status until approval, then claims the grant. The deadline is checked before each
// call only, so a call under way when it passes still counts.
result<json::value> awaitGrant(const API& api, const credential& cred,
                               const pairingOptions& options) {
  auto ctx = context::background();
  const clock::timePoint deadline = clock::now() + clock::scaled(options.window);
  while (clock::now() < deadline) {
    auto status = api.postContext(ctx, "pair/status", cred.body());
    if (!status) return status;
    if (status->text("status") == "approved") {
      auto claimed = api.postContext(ctx, "pair/claim", cred.body());
      if (!claimed) return claimed;
      const json::value* grant = claimed->find("grant");
      if (grant == nullptr || grant->isNull()) break;
      return *grant;
    }
    (void)ctx->sleepFor(clock::scaled(options.poll));
  }
  return fail("pairing expired");
}

// The route the device holds for nonce, decoded leniently and validated.
result<settings::Profile> readRoute(device::runtimeBoard& board, std::string_view nonce) {
  auto reply = board.command(context::background(), device::cmd::configGetWith(nonce));
  if (!reply) return fail(reply.error());
  const json::value* member = reply->find("profile");
  auto profile =
      settings::decodeProfile(member ? *member : json::value(), settings::profileDecoding::lenient);
  if (!profile) return profile;
  if (auto valid = profile->Validate(); !valid) return fail(valid.error());
  return profile;
}

// Everything after the server session opened; any failure here is cancelled by the caller.
result<settings::Profile> finishPairing(device::runtimeBoard& board, const API& api,
                                        std::ostream& out, const pairingOptions& options,
                                        const json::value& session, const credential& cred,
                                        std::string_view nonce) {
  std::string page = pageAddress(api, session, cred, options.defaultBase);
  if (auto shown = board.command(context::background(), device::cmd::pairUrl(nonce, page));
      !shown) {
    return fail(shown.error());
  }
  say(out, "Scan the device QR code, sign in, and choose a route. Verification code: " +
               verificationText(session));
  say(out, "Pairing page: " + page);

  auto grant = awaitGrant(api, cred, options);
  if (!grant) return fail(grant.error());
  if (auto pushed = board.command(context::background(), device::cmd::configPush(*grant));
      !pushed) {
    return fail(pushed.error());
  }
  say(out, "Check the route name on your device, then press BOOT to confirm.");
  if (auto bound = device::waitBound(context::background(), board, "bound",
                                     clock::scaled(options.confirmWait));
      !bound) {
    return fail(bound.error());
  }
  auto profile = readRoute(board, nonce);
  if (!profile) return profile;
  auto completed = api.postContext(context::background(), "pair/complete", cred.body());
  if (!completed) return fail(completed.error());
  return profile;
}

}  // namespace

result<settings::Profile> pairBoard(device::runtimeBoard& board, const API& api, std::ostream& out,
                                    const pairingOptions& options) {
  auto started = deviceSession(board);
  if (!started) return fail(started.error());
  const std::string nonce = started->text("nonce");
  json::value request = json::object{{"device_id", started->text("device_id")}, {"nonce", nonce}};
  auto session = api.postContext(context::background(), "pair/session", request);
  if (!session) return fail(session.error());
  const credential cred{session->text("code"), session->text("poll_secret")};

  auto profile = finishPairing(board, api, out, options, *session, cred, nonce);
  if (!profile) {
    // Abandon both sides, server first; their own failures would hide the one that counts.
    (void)api.postContext(context::background(), "pair/cancel", cred.body());
    (void)board.command(context::background(), device::cmd::cancel);
  }
  return profile;
}

result<settings::Profile> exportBoard(device::runtimeBoard& board, std::ostream& out) {
  auto challenge = board.command(context::background(), device::cmd::configGet);
  if (!challenge) return fail(challenge.error());
  const std::string nonce = challenge->text("export_nonce");
  if (nonce.empty()) return fail("missing export challenge");
  say(out, "Export requested: check the route, then press BOOT.");
  auto bound =
      device::waitBound(context::background(), board, "bound", clock::scaled(exportConfirmWait));
  auto profile = bound ? readRoute(board, nonce) : result<settings::Profile>(fail(bound.error()));
  // A device left waiting for an export confirmation would refuse the next request.
  if (!profile) (void)board.command(context::background(), device::cmd::cancel);
  return profile;
}

}  // namespace quorvex::server
