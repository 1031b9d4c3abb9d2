/*
 * Checks a model request that carries a device's proof, records it and answers it. answerCall
 * notes the code and headers, then refusal checks the session, challenge, body digest and
 * signature in turn, and the first failure ends in refuse. A call that passes takes the next
 * provider control, is recorded, and is then written out under its index in the record. The lock
 * s.mu is held only around shared state, so decoding, hashing and signature checks run without it.
 */
#include "dev/service/runtime_call.h"

#include <httplib.h>

#include "dev/service/answer_writer.h"
#include "dev/service/mock_provider.h"
#include "dev/service/proof_check.h"
#include "host/common/encoding.h"

namespace quorvex::service {
namespace {

// What the library adds to a request's headers itself: not the caller's.
bool addedByLibrary(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// The challenge that the call names and the device key of its session, under the lock. The
// challenge is used up here, whatever comes of the checks after it.
std::expected<std::pair<service::state::challenge, std::string>, std::string> claimChallenge(
    service::state& s, const json::value& body) REQUIRES(s.mu) {
  auto session = runtimeCredential(s, body);
  // Only the error text is kept; answerCall sends it with 403.
  if (!session) return std::unexpected(session.error().body.text("error"));
  if (!approved(**session)) return std::unexpected("session_inactive");
  auto it = s.challenges.find(body.text("request_id"));
  // Another session's challenge looks the same as an unknown one, and isn't used up by the
  // attempt.
  if (it == s.challenges.end() || it->second.code != (*session)->code) {
    return std::unexpected("unknown_request");
  }
  if (it->second.used) return std::unexpected("request_used");
  it->second.used = true;
  // Copies both, so the caller can go on checking after the lock is released.
  return std::pair(it->second, (*session)->attestation.text("public_key"));
}

// The reason to refuse the call, or none; fills the record's path and body as they are found.
std::optional<std::string> refusal(service::state& s, const json::value& body, providerCall& call) {
  std::expected<std::pair<service::state::challenge, std::string>, std::string> claimed;
  {
    std::lock_guard lock(s.mu);
    claimed = claimChallenge(s, body);
  }
  if (!claimed) return claimed.error();
  const auto& [issued, publicKey] = *claimed;
  call.path = issued.path;
  auto decoded = encoding::base64Decode(body.text("body"));
  if (!decoded) return "invalid_body";
  call.body = std::move(*decoded);
  // The digest covers the decoded bytes, not their base64 text.
  if (sha256Hex(call.body) != issued.bodyHash) return "body_mismatch";
  const json::value* proof = body.find("proof");
  std::string signature = proof != nullptr ? proof->text("signature") : "";
  // The signature covers the written challenge, not the body; the digest check above ties the body
  // to it.
  if (!signatureVerifies(publicKey, json::write(issued.value), signature)) return "invalid_proof";
  return std::nullopt;
}

// Appends the call, wakes those waiting in awaitProviderCall and returns its index, read under the
// same lock as the append.
std::size_t record(service::state& s, providerCall call) {
  std::lock_guard lock(s.mu);
  s.providerCalls.push_back(std::move(call));
  s.changed.notify_all();
  return s.providerCalls.size() - 1;
}

void refuse(service::state& s, providerCall call, int status, std::string error,
            httplib::Response& res) {
  call.refusal = error;
  call.status = status;
  // Set before recording, so the call is never seen as still being written.
  call.ending = "refused";
  record(s, std::move(call));
  res.status = status;
  res.set_content(json::write(json::object{{"error", std::move(error)}}), "application/json");
}

}  // namespace

void answerCall(service::state& s, const httplib::Request& req, const json::value& body,
                httplib::Response& res) {
  providerCall call;
  call.code = body.text("code");
  for (const auto& [name, value] : req.headers) {
    if (!addedByLibrary(name)) call.headers.emplace_back(name, value);
  }
  // Comes after the headers are copied, so even this refusal is recorded with them.
  if (!body.isObject()) return refuse(s, std::move(call), 400, "invalid_request", res);
  if (auto refused = refusal(s, body, call)) {
    return refuse(s, std::move(call), 403, std::move(*refused), res);
  }
  call.verified = true;
  providerControl control;
  {
    // Reached by verified calls only, so a refused call doesn't use up a control.
    std::lock_guard lock(s.mu);
    control = s.takeProviderControl();
  }
  providerReply answer = control.status != 0 ? errorAnswer(control.status, control.error)
                                             : providerAnswer(call.path, call.body, control);
  call.status = answer.status;
  std::size_t index = record(s, std::move(call));
  writeAnswer(s, index, std::move(answer), control, res);
}

}  // namespace quorvex::service
