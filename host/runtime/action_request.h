// The body of a runtime console action: one JSON object whose members the actions read.
#pragma once

#include <optional>
#include <string>

#include "host/common/error.h"
#include "host/common/json.h"
#include "host/runtime/configuration.h"

namespace quorvex::runtime {

// The members that an action request may carry.
struct actionRequest {
  std::string profile_id;
  std::optional<json::value> configuration;  // a signed file's payload and signature, or null
  toolList tools;
  std::string package_hash;
};

// A signed file as the page sends it.
struct envelope {
  std::string payload;
  std::string signature;
};

// Strict: a member other than payload and signature, or one of another type than text, fails.
result<envelope> decodeEnvelope(const json::value& v);
// Strict as well. null stands for an absent member, a body of null for an empty one; a
// configuration that is kept has decoded as an envelope, so the import can rely on it.
result<actionRequest> decodeActionRequest(const json::value& body);

}  // namespace quorvex::runtime
