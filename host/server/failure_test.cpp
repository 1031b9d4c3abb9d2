/*
 * Checks the two classifiers through the payload and the text of the error they return. Replies
 * are given as a status and a server code, transport errors as curl codes, deadlines or plain
 * texts. Cancellation has a test of its own, since it is the one transport error that must not
 * become an apiFailure.
 */
#include "host/server/failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "host/server/http_client.h"

namespace quorvex::server {
namespace {

struct responseCase {
  int status;
  std::string code;
  std::string wantCode;
  bool wantRetryable;
};

// 429, 408 and the statuses from 500 up are decided by status alone, so a known code beside them
// is dropped. Otherwise the code must match exactly: "Authorization_Expired" with capitals and
// "authorization_expired " with a trailing space both become SERVER_REJECTED.
TEST(ResponseFailure, ClassifiesStatusAndServerCode) {
  const responseCase cases[] = {
      {429, "", "SERVER_BUSY", true},
      {429, "too_many_attempts", "SERVER_BUSY", true},
      {408, "", "SERVER_DOWN", true},
      {500, "authorization_expired", "SERVER_DOWN", true},
      {503, "", "SERVER_DOWN", true},
      {599, "", "SERVER_DOWN", true},
      {401, "authorization_expired", "authorization_expired", false},
      {400, "too_many_attempts", "too_many_attempts", false},
      {403, "session_inactive", "session_inactive", false},
      {404, "session_not_found", "session_not_found", false},
      {401, "authorization_required", "authorization_required", false},
      {403, "device_not_enrolled", "device_not_enrolled", false},
      {404, "configuration_not_found", "configuration_not_found", false},
      {403, "supplier_disabled", "supplier_disabled", false},
      {401, "invalid_session", "invalid_session", false},
      {401, "invalid_device_proof", "invalid_device_proof", false},
      {400, "invalid_device_challenge", "invalid_device_challenge", false},
      {401, "other_code", "SERVER_REJECTED", false},
      {401, "", "SERVER_REJECTED", false},
      {400, "Authorization_Expired", "SERVER_REJECTED", false},
      {409, "authorization_expired ", "SERVER_REJECTED", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.code);
    error e = responseFailure(c.status, c.code);
    const apiFailure* f = e.payload<apiFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Code, c.wantCode);
    EXPECT_EQ(f->Status, c.status);
    EXPECT_EQ(f->Retryable, c.wantRetryable);
    // The text carries the classified code, not the one the server sent, so a 401 with
    // "other_code" reads "pairing server HTTP 401: SERVER_REJECTED".
    EXPECT_EQ(e.text(), "pairing server HTTP " + std::to_string(c.status) + ": " + c.wantCode);
  }
}

struct transportCase {
  std::string name;
  error err;
  std::string wantCode;
};

// transportFailure goes by the transportCode payload and does not read curl's message.
error curlError(CURLcode code) { return error(curl_easy_strerror(code)).with(transportCode{code}); }

// A refused certificate is NET_TLS, but a handshake that fails otherwise is NET_CONNECT. The
// redirect row has neither a curl code nor a deadline and so takes the same last branch. The
// wrapped rows show that a cause is still found under added text.
TEST(TransportFailure, ClassifiesTheErrorChain) {
  const transportCase cases[] = {
      {"dns", curlError(CURLE_COULDNT_RESOLVE_HOST), "NET_DNS"},
      {"proxy dns", curlError(CURLE_COULDNT_RESOLVE_PROXY), "NET_DNS"},
      {"certificate", curlError(CURLE_PEER_FAILED_VERIFICATION), "NET_TLS"},
      {"certificate status", curlError(CURLE_SSL_INVALIDCERTSTATUS), "NET_TLS"},
      {"time-out", curlError(CURLE_OPERATION_TIMEDOUT), "NET_TIMEOUT"},
      {"deadline", error::deadlineExceeded(), "NET_TIMEOUT"},
      {"wrapped deadline", error::deadlineExceeded().wrap("reading"), "NET_TIMEOUT"},
      {"refused", curlError(CURLE_COULDNT_CONNECT), "NET_CONNECT"},
      {"handshake", curlError(CURLE_SSL_CONNECT_ERROR), "NET_CONNECT"},
      {"reset", curlError(CURLE_RECV_ERROR), "NET_CONNECT"},
      {"redirect", error(std::string(redirectRefused)), "NET_CONNECT"},
      {"wrapped dns", curlError(CURLE_COULDNT_RESOLVE_HOST).wrap("post"), "NET_DNS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    error e = transportFailure(c.err);
    const apiFailure* f = e.payload<apiFailure>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Code, c.wantCode);
    EXPECT_EQ(f->Status, 0);
    EXPECT_TRUE(f->Retryable);
    EXPECT_EQ(e.text(), "pairing server HTTP 0: " + c.wantCode);
  }
}

TEST(TransportFailure, CancellationPassesThroughUnchanged) {
  // The wrapped form must keep its added text too, and neither may gain a payload, so a caller can
  // still tell cancellation from a network failure.
  for (const error& canceled : {error::canceled(), error::canceled().wrap("posting")}) {
    error e = transportFailure(canceled);
    EXPECT_TRUE(e.isCanceled());
    EXPECT_EQ(e.text(), canceled.text());
    EXPECT_EQ(e.payload<apiFailure>(), nullptr);
  }
}

}  // namespace
}  // namespace quorvex::server
