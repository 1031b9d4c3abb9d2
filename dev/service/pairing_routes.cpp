// The pairing endpoints and the phone's approval.
#include <fmt/format.h>

#include "dev/service/service_state.h"

namespace quorvex::service {
namespace {

// The pairing that the body's credential names, or the error reply.
std::expected<pairing*, reply> credentialed(service::state& s, const json::value& body)
    REQUIRES(s.mu) {
  // The code is looked up before the secret is compared, so an unknown code gives 404 and a known
  // code with the wrong poll_secret gives 401.
  auto it = s.pairingsByCode.find(body.text("code"));
  if (it == s.pairingsByCode.end()) return std::unexpected(failure(404, "session_not_found"));
  if (body.text("poll_secret") != it->second.pollSecret) {
    return std::unexpected(failure(401, "invalid_session"));
  }
  // Points into the map entry itself, so the caller must hold s.mu for as long as it uses the
  // result.
  return &it->second;
}

// Creates a pairing as "pending" and hands back the code and poll_secret that the other pairing
// endpoints ask for.
reply openSession(service::state& s, const json::value& body) {
  std::string deviceId = body.text("device_id");
  std::string nonce = body.text("nonce");
  // Checked before the lock and before any code is drawn, so a bad request leaves no trace in the
  // state.
  if (deviceId.empty() || nonce.empty()) return failure(400, "invalid_request");
  std::lock_guard lock(s.mu);
  pairing p;
  // The alphabet leaves out I, O, 0 and 1, which are easy to mix up when read.
  p.code = s.randomText("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 8);
  p.pollSecret = s.randomText("0123456789abcdef", 32);
  p.verificationCode = s.randomText("0123456789", 3) + "-" + s.randomText("0123456789", 3);
  p.deviceId = std::move(deviceId);
  p.nonce = std::move(nonce);
  p.status = "pending";
  // Kept beside the map because approve looks for the newest pending pairing and pairings lists
  // them in opening order. Both containers change under one lock, so a code listed here can be
  // looked up there with at().
  s.pairingOrder.push_back(p.code);
  json::value answer = json::object{{"code", p.code},
                                    {"poll_secret", p.pollSecret},
                                    {"url", s.base + "/p/" + p.code},
                                    {"verification_code", p.verificationCode}};
  // p is moved from here, so the order list and the answer take their copies of its members first.
  s.pairingsByCode.emplace(p.code, std::move(p));
  return {200, std::move(answer)};
}

// Reads the state without changing it, so it can be polled at will.
reply status(service::state& s, const json::value& body) {
  std::lock_guard lock(s.mu);
  auto p = credentialed(s, body);
  if (!p) return p.error();
  return {200, json::object{{"status", (*p)->status}}};
}

// A claim may be repeated (a lost reply); it hands out the same grant.
reply claim(service::state& s, const json::value& body) {
  std::lock_guard lock(s.mu);
  auto p = credentialed(s, body);
  if (!p) return p.error();
  pairing& session = **p;
  // Waiting for the phone has an error of its own, so a poller can tell "try again" from a pairing
  // that is over.
  if (session.status == "pending") return failure(409, "authorization_required");
  // "claimed" passes as well, which makes the repeat work; "completed" and "cancelled" are
  // refused.
  if (session.status != "approved" && session.status != "claimed") {
    return failure(409, "invalid_session");
  }
  session.status = "claimed";
  json::value answer = json::object{};
  // With a null grant the reply is an empty object, without a "grant" member.
  if (!session.grant.isNull()) answer.set("grant", session.grant);
  return {200, std::move(answer)};
}

// Moves a pairing from "claimed" to "completed". Unlike claim it can't be repeated: a second call
// finds "completed" and gets 409.
reply complete(service::state& s, const json::value& body) {
  std::lock_guard lock(s.mu);
  auto p = credentialed(s, body);
  if (!p) return p.error();
  if ((*p)->status != "claimed") return failure(409, "invalid_session");
  (*p)->status = "completed";
  return {200, json::object{{"status", "completed"}}};
}

// Accepts every state but "completed", a repeated cancel included. Afterwards claim answers 409
// and approve fails.
reply cancel(service::state& s, const json::value& body) {
  std::lock_guard lock(s.mu);
  auto p = credentialed(s, body);
  if (!p) return p.error();
  if ((*p)->status == "completed") return failure(409, "invalid_session");
  (*p)->status = "cancelled";
  return {200, json::object{{"status", "cancelled"}}};
}

}  // namespace

void addPairingRoutes(service& svc, service::state& s) {
  svc.addRoute("pair/session", [&s](const json::value& b) { return openSession(s, b); });
  svc.addRoute("pair/status", [&s](const json::value& b) { return status(s, b); });
  svc.addRoute("pair/claim", [&s](const json::value& b) { return claim(s, b); });
  svc.addRoute("pair/complete", [&s](const json::value& b) { return complete(s, b); });
  svc.addRoute("pair/cancel", [&s](const json::value& b) { return cancel(s, b); });
}

// The grant that approve stores when its caller passes none.
json::value service::defaultGrant() {
  json::value profile = json::object{
      {"id", "paired-route"},
      {"name", "Paired route"},
      {"target_cli", "claude-code"},
      {"protocol", "anthropic-messages"},
      {"base_url", "https://api.anthropic.com"},
      {"model", "claude-sonnet-4-5"},
      {"auth_method", "api-key"},
      {"key", "sk-emulator-paired-route-key"},
  };
  return json::object{{"issuer", "quorvex-service"}, {"profile", std::move(profile)}};
}

// Approves a pending pairing and returns its code; an empty code means the newest pending one.
result<std::string> service::approve(std::string_view code, std::optional<json::value> grant) {
  std::lock_guard lock(s->mu);
  std::string chosen(code);
  if (chosen.empty()) {
    // Walks from newest to oldest: with A and B pending and a later C already approved, B is
    // chosen.
    for (auto it = s->pairingOrder.rbegin(); it != s->pairingOrder.rend(); ++it) {
      if (s->pairingsByCode.at(*it).status == "pending") {
        chosen = *it;
        break;
      }
    }
    if (chosen.empty()) return fail("no pending pairing");
  }
  auto it = s->pairingsByCode.find(chosen);
  if (it == s->pairingsByCode.end()) return fail(fmt::format("no pairing {}", chosen));
  // Matters for a code given by the caller, which may be in any state; approving twice fails here.
  if (it->second.status != "pending") {
    return fail(fmt::format("pairing {} is {}", chosen, it->second.status));
  }
  it->second.status = "approved";
  // A grant that holds JSON null still counts as given, so the default isn't used for it.
  it->second.grant = grant ? std::move(*grant) : defaultGrant();
  return chosen;
}

// Returns a copy, which stays valid once the lock is released.
std::optional<pairing> service::findPairing(std::string_view code) const {
  std::lock_guard lock(s->mu);
  auto it = s->pairingsByCode.find(code);
  if (it == s->pairingsByCode.end()) return std::nullopt;
  return it->second;
}

std::vector<pairing> service::pairings() const {
  std::lock_guard lock(s->mu);
  std::vector<pairing> out;
  for (const std::string& code : s->pairingOrder) out.push_back(s->pairingsByCode.at(code));
  return out;
}

}  // namespace quorvex::service
