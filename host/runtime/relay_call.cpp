#include "host/runtime/relay_call.h"

#include "host/common/encoding.h"

namespace quorvex::runtime {

// Keys in the writer's order. Base64's alphabet holds nothing that JSON escapes, so the encoded
// body needs no look at each character.
std::string runtimeCallBody(std::string_view body, const std::string& code,
                            const std::string& pollSecret, const json::value& proof,
                            const json::value& requestID) {
  std::string rest =
      ",\"code\":" + json::write(code) + ",\"poll_secret\":" + json::write(pollSecret) +
      ",\"proof\":" + json::write(proof) + ",\"request_id\":" + json::write(requestID) + "}";
  std::string out;
  out.reserve(10 + (body.size() + 2) / 3 * 4 + rest.size());
  out += "{\"body\":\"";
  encoding::base64Append(out, body);
  out += '"';
  out += rest;
  return out;
}

}  // namespace quorvex::runtime
