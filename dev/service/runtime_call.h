// runtime/call: a model request with the device's proof, answered as the provider would.
#pragma once

#include "dev/service/service_state.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quorvex::service {

// Checks the call (session, secret, challenge, body digest, proof) and answers it: a refusal is
// 403 {"error"} (400 for a body that is not a JSON object), anything else the provider's answer.
// Every call goes into providerCalls.
void answerCall(service::state& s, const httplib::Request& req, const json::value& body,
                httplib::Response& res);

}  // namespace quorvex::service
