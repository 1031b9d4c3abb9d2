// runtime/challenge: a single-use challenge that binds one model request's body and path, for
// the device to sign.
#include <algorithm>

#include "dev/service/service_state.h"

namespace quorvex::service {
namespace {

// Both the check on a sent digest and the source of random ids and nonces, so a change here alters
// what is accepted as well as what is issued.
constexpr std::string_view hexDigits = "0123456789abcdef";

// Only lowercase digits pass: 64 characters with an "A" among them are refused, not folded.
bool isDigest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return hexDigits.find(c) != std::string_view::npos;
         });
}

reply issue(service::state& s, const json::value& body) {
  // Held to the end because runtimeCredential gives a pointer into the shared session map.
  std::lock_guard lock(s.mu);
  auto r = runtimeCredential(s, body);
  if (!r) return r.error();
  if (!approved(**r)) return failure(409, "session_inactive");
  std::string hash = body.text("body_hash");
  std::string path = body.text("path");
  if (!isDigest(hash) || !path.starts_with('/')) return failure(400, "invalid_request");
  std::string id = "req_" + s.randomText(hexDigits, 24);
  json::value value = json::object{{"body_hash", hash},
                                   {"nonce", s.randomText(hexDigits, 32)},
                                   {"path", path},
                                   {"request_id", id},
                                   {"session", (*r)->code}};
  // Stores a copy under the request id; the next line moves value into the reply, so this has to
  // come first.
  s.challenges[id] = {(*r)->code, value, hash, path};
  return {200, json::object{{"challenge", std::move(value)}, {"request_id", id}}};
}

}  // namespace

void addChallengeRoute(service& svc, service::state& s) {
  svc.addRoute("runtime/challenge", [&s](const json::value& b) { return issue(s, b); });
}

}  // namespace quorvex::service
