// The server client's one classified error, apiFailure, and the two classifiers that make it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::server {

// Attached to an error as its payload: find it with err.payload<apiFailure>(). The error's text
// is "pairing server HTTP <Status>: <Code>", so callers that match texts always see the code.
struct apiFailure {
  std::string Code;  // a host code (NET_*, SERVER_*) or one of the server's knownServerCodes
  int Status = 0;    // the HTTP status; 0 when no status was classified
  bool Retryable = false;

  std::string Error() const;
};

// The error value that carries f: its text is f.Error() and its payload f.
error failureError(apiFailure f);

// Whether err carries a failure that the server or the transport marked retryable.
bool retryable(const error& err);

// The server's own error codes that pass through to the caller unchanged.
inline constexpr std::array<std::string_view, 11> knownServerCodes = {
    "authorization_expired",    "session_inactive",    "session_not_found",
    "authorization_required",   "device_not_enrolled", "configuration_not_found",
    "supplier_disabled",        "invalid_session",     "invalid_device_proof",
    "invalid_device_challenge", "too_many_attempts",
};

// A failed exchange (no reply, or a reply that could not be read). Cancellation of the caller's
// context comes back unchanged; everything else becomes a retryable NET_DNS, NET_TLS,
// NET_TIMEOUT or NET_CONNECT with status 0.
error transportFailure(const error& err);

// A reply with status 400 or above and the server's "error" code text (empty when it had none).
error responseFailure(int status, std::string_view code);

}  // namespace quorvex::server
