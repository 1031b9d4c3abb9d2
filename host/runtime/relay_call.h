// The body of a relayed runtime/call, written for its size: the tool's body as Base64, which
// makes up nearly all of it, goes in as it is encoded.
#pragma once

#include <string>
#include <string_view>

#include "host/common/json.h"

namespace quorvex::runtime {

// {"body","code","poll_secret","proof","request_id"}, byte for byte as json::write writes that
// object.
std::string runtimeCallBody(std::string_view body, const std::string& code,
                            const std::string& pollSecret, const json::value& proof,
                            const json::value& requestID);

}  // namespace quorvex::runtime
