// The runtime authorization endpoints and their approval and end.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "dev/service/service_state.h"

namespace quorvex::service {
namespace {

// The attestation only has to be an object; its members are stored without being looked at. A
// refused request returns before the lock and leaves no session behind.
reply openRuntimeSession(service::state& s, const json::value& body) {
  const json::value* attestation = body.find("attestation");
  if (attestation == nullptr || !attestation->isObject()) return failure(400, "invalid_request");
  std::lock_guard lock(s.mu);
  runtimeSession r;
  // The alphabet has 32 symbols, without I, O, 0 and 1, which are easily misread. Eight draws give
  // 32^8, or 2^40, possible codes.
  r.code = s.randomText("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 8);
  r.pollSecret = s.randomText("0123456789abcdef", 32);
  r.attestation = *attestation;
  r.status = "pending";
  s.runtimeOrder.push_back(r.code);
  json::value answer = json::object{
      {"code", r.code}, {"poll_secret", r.pollSecret}, {"url", s.base + "/r/" + r.code}};
  // Moves r away, so the order list and the answer must have taken their copies of the code by
  // now.
  s.runtimeByCode.emplace(r.code, std::move(r));
  return {200, std::move(answer)};
}

// t in UTC as RFC 3339 with whole seconds and "Z".
std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The text is 20 characters for a four-digit year, as in 2030-01-02T03:04:05Z, so 32 bytes leave
  // room for the terminator. strftime's count excludes that terminator.
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

// The device takes the grant's code as its session's code, which the host then finds in STATUS.
// An ended session (ended by the host, denied on the phone or by a control) is refused, as
// runtime/challenge refuses it: the host takes session_inactive for the session's end, whereas
// an answered status other than "approved" would only keep it polling.
reply runtimeStatus(service::state& s, const json::value& body) {
  std::lock_guard lock(s.mu);
  auto r = runtimeCredential(s, body);
  if (!r) return r.error();
  if ((*r)->status == "ended") return failure(409, "session_inactive");
  json::value answer = json::object{{"status", (*r)->status}};
  if (approved(**r)) {
    answer.set("grant", json::object{{"code", (*r)->code}, {"issuer", "quorvex-service"}});
    if (s.grant.expiresAt) answer.set("expires_at", rfc3339((*r)->approvedAt + s.grant.lifetime));
  }
  return {200, std::move(answer)};
}

// Ending may be repeated: the host ends a session at every stop.
reply end(service::state& s, const json::value& body) {
  std::lock_guard lock(s.mu);
  // The credential check ignores the status, so a session that has already ended passes it and
  // gets the same 200 answer.
  auto r = runtimeCredential(s, body);
  if (!r) return r.error();
  (*r)->status = "ended";
  return {200, json::object{{"status", "ended"}}};
}

}  // namespace

// The caller must hold s.mu before calling and for as long as it uses the pointer, which leads to
// the entry in the map itself. An unknown code gives 404, a known code with the wrong secret 401.
std::expected<runtimeSession*, reply> runtimeCredential(service::state& s,
                                                        const json::value& body) {
  auto it = s.runtimeByCode.find(body.text("code"));
  if (it == s.runtimeByCode.end()) return std::unexpected(failure(404, "session_not_found"));
  if (body.text("poll_secret") != it->second.pollSecret) {
    return std::unexpected(failure(401, "invalid_session"));
  }
  return &it->second;
}

// The handlers keep s by reference, so the state has to outlive every use of them.
void addRuntimeRoutes(service& svc, service::state& s) {
  svc.addRoute("runtime/session", [&s](const json::value& b) { return openRuntimeSession(s, b); });
  svc.addRoute("runtime/status", [&s](const json::value& b) { return runtimeStatus(s, b); });
  svc.addRoute("runtime/end", [&s](const json::value& b) { return end(s, b); });
}

namespace {

// Moves the session with this code (the newest that can when code is empty) to status `to`
// if its status is one of `from`; gives its code.
result<std::string> moveRuntimeSession(service::state& s, std::string_view code,
                                       std::string_view to,
                                       const std::vector<std::string_view>& from) {
  auto allowed = [&](const runtimeSession& r) {
    return std::ranges::find(from, r.status) != from.end();
  };
  std::lock_guard lock(s.mu);
  std::string chosen(code);
  if (chosen.empty()) {
    for (auto it = s.runtimeOrder.rbegin(); it != s.runtimeOrder.rend(); ++it) {
      if (allowed(s.runtimeByCode.at(*it))) {
        chosen = *it;
        break;
      }
    }
    if (chosen.empty()) return fail(fmt::format("no runtime session to make {}", to));
  }
  auto it = s.runtimeByCode.find(chosen);
  if (it == s.runtimeByCode.end()) return fail(fmt::format("no runtime session {}", chosen));
  if (!allowed(it->second)) {
    return fail(fmt::format("runtime session {} is {}", chosen, it->second.status));
  }
  it->second.status = std::string(to);
  if (approved(it->second) && it->second.approvedAt == std::chrono::system_clock::time_point{}) {
    it->second.approvedAt = std::chrono::system_clock::now();
  }
  return chosen;
}

}  // namespace

result<std::string> service::setRuntimeStatus(std::string_view code, std::string_view to) {
  // The states each change starts from.
  if (to == "approved") return moveRuntimeSession(*s, code, to, {"pending"});
  if (to == "active") return moveRuntimeSession(*s, code, to, {"pending", "approved"});
  if (to == "ended") return moveRuntimeSession(*s, code, to, {"pending", "approved", "active"});
  return fail(fmt::format("unknown runtime session status {}", to));
}

// Only a session still waiting for the phone can be denied: once approved it is the host's to end.
result<std::string> service::denyRuntime(std::string_view code) {
  return moveRuntimeSession(*s, code, "ended", {"pending"});
}

void service::setGrantSettings(grantSettings g) {
  std::lock_guard lock(s->mu);
  s->grant = g;
}

// Gives a copy, which stays usable after the lock is released but does not follow later changes.
std::optional<runtimeSession> service::findRuntimeSession(std::string_view code) const {
  std::lock_guard lock(s->mu);
  auto it = s->runtimeByCode.find(code);
  if (it == s->runtimeByCode.end()) return std::nullopt;
  return it->second;
}

// Copies in the order of opening, oldest first.
std::vector<runtimeSession> service::runtimeSessions() const {
  std::lock_guard lock(s->mu);
  std::vector<runtimeSession> out;
  for (const std::string& code : s->runtimeOrder) out.push_back(s->runtimeByCode.at(code));
  return out;
}

}  // namespace quorvex::service
