/*
 * Sorts failed exchanges and error replies into apiFailure codes. transportFailure goes by an
 * error's libcurl code or deadline, responseFailure by the HTTP status and the server's code, and
 * both build their result through failureError. retryable later reads the mark they set.
 */
#include "host/server/failure.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include "host/server/http_client.h"

namespace quorvex::server {
namespace {

apiFailure network(std::string code) { return {std::move(code), 0, true}; }

bool isDNS(int code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

// Failures of the peer's certificate: unknown authority, invalid or revoked certificate, name
// mismatch. A handshake that fails for other reasons is a connection failure.
bool isCertificate(int code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_INVALIDCERTSTATUS ||
         code == CURLE_SSL_ISSUER_ERROR;
}

}  // namespace

std::string apiFailure::Error() const {
  return fmt::format("pairing server HTTP {}: {}", Status, Code);
}

error failureError(apiFailure f) {
  // Built first, because f is moved into the payload on the next line.
  std::string text = f.Error();
  return error(std::move(text)).with(std::move(f));
}

bool retryable(const error& err) {
  const auto* f = err.payload<apiFailure>();
  return f != nullptr && f->Retryable;
}

error transportFailure(const error& err) {
  if (err.isCanceled()) return err;
  const transportCode* tc = err.payload<transportCode>();
  // CURLE_OK stands for "no curl code": it matches no check below, so such an error becomes
  // NET_TIMEOUT on a deadline and NET_CONNECT otherwise.
  int code = tc != nullptr ? tc->curl : CURLE_OK;
  if (isDNS(code)) return failureError(network("NET_DNS"));
  if (isCertificate(code)) return failureError(network("NET_TLS"));
  if (code == CURLE_OPERATION_TIMEDOUT || err.isDeadline()) {
    return failureError(network("NET_TIMEOUT"));
  }
  return failureError(network("NET_CONNECT"));
}

error responseFailure(int status, std::string_view code) {
  // The status goes first: a 500 with "authorization_expired" is still SERVER_DOWN.
  if (status == 429) return failureError({"SERVER_BUSY", status, true});
  if (status == 408 || status >= 500) return failureError({"SERVER_DOWN", status, true});
  bool known = std::ranges::find(knownServerCodes, code) != knownServerCodes.end();
  return failureError({known ? std::string(code) : "SERVER_REJECTED", status, false});
}

}  // namespace quorvex::server
