// The pairing and authorization server's client: base URL rules and one JSON request per call.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/json.h"
#include "host/server/failure.h"
#include "host/server/http_client.h"

namespace quorvex::server {

using namespace std::chrono_literals;

// Whole-request limit (connection, TLS, headers and body), passed through clock::scaled.
inline constexpr clock::duration requestTimeout = 15s;
// Largest reply body that is read as data; one byte more is read to tell an over-long reply.
inline constexpr std::size_t replyLimit = 16384;

inline constexpr std::string_view invalidServerURL =
    "invalid server URL (HTTPS or localhost development only)";

// A small value, copied freely; the copies share one client.
struct API {
  std::string base;  // the base URL text without trailing "/"
  std::shared_ptr<const httpClient> client;

  // POSTs body as JSON to <base>/api/<path> (path without a leading "/") and gives the reply
  // object. Every failure is an apiFailure, except the cancellation of ctx, which comes back as
  // ctx's own canceled error. The request ends at requestTimeout or when ctx ends.
  result<json::value> postContext(const context::ptr& ctx, std::string_view path,
                                  const json::value& body) const;
};

// Checks the base URL: https with any host, or http only with the host 127.0.0.1 or localhost;
// no user information, query or fragment. Fails with invalidServerURL.
result<API> newAPI(std::string_view baseURL);
// The API of the service the program was built for. Its address was checked when the build was
// configured, so nothing is loaded for it until the first request; an address that the
// development variant's variable names instead is checked as newAPI checks it.
result<API> builtInAPI();

// The reply rules of postContext: an object of at most replyLimit bytes below 400 is the
// answer; 400 and above go through responseFailure with the object's "error" text; anything else
// below 400 is NET_RESPONSE.
result<json::value> readReply(int status, std::string_view body);

// The base URL check alone (no client is made).
result<std::string> checkBaseURL(std::string_view baseURL);

}  // namespace quorvex::server
