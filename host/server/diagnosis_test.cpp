/*
 * Tests for the classification of errors, the table of texts behind it, the time format and the
 * JSON form. One table-driven test fixes which issue code each kind of error gets, including which
 * rule wins when several apply. Another walks the real issue table, so a new row is checked
 * without a new case. The rest cover what diagnose copies or stamps, and the exact text of a time
 * and a record.
 */
#include "host/server/diagnosis.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "host/server/failure.h"

namespace quorvex::server {
namespace {

// Builds the error as the server client does, with the failure as its payload. Status and
// retryable default because diagnose reads only the code.
error apiError(std::string code, int status = 0, bool retryable = false) {
  return failureError({std::move(code), status, retryable});
}

// name labels the case in a failed check's output; err goes to diagnose as it is.
struct diagnoseCase {
  std::string name;
  error err;
  std::string wantCode;
  std::string wantMessage;  // checked when not empty
};

// The cases follow the steps of the lookup: codes found in the table directly, server codes that
// are translated first, then errors without a failure attached, judged by deadline or text. Those
// on "import", "support" and "Device" pin down that the text search matches inside words and minds
// the case; changing the search means changing them.
TEST(Diagnose, FindsTheIssueCode) {
  const diagnoseCase cases[] = {
      {"dns", apiError("NET_DNS"), "NET_DNS", "Cannot find the authorization server."},
      {"tls", apiError("NET_TLS"), "NET_TLS", "Secure connection could not be verified."},
      {"time-out", apiError("NET_TIMEOUT"), "NET_TIMEOUT",
       "The authorization server did not respond in time."},
      {"connect", apiError("NET_CONNECT"), "NET_CONNECT",
       "This computer cannot reach the authorization server."},
      {"response", apiError("NET_RESPONSE"), "NET_RESPONSE",
       "The network returned an unexpected response."},
      {"down", apiError("SERVER_DOWN", 503), "SERVER_DOWN",
       "The authorization service is temporarily unavailable."},
      {"busy", apiError("SERVER_BUSY", 429), "SERVER_BUSY", "The authorization service is busy."},
      {"rejected", apiError("SERVER_REJECTED", 400), "SERVER_REJECTED",
       "The authorization server rejected this request."},
      {"usb session", apiError("USB_SESSION"), "USB_SESSION",
       "The Tolva lost its pending authorization."},
      {"invalid session", apiError("invalid_session", 401), "SESSION_ENDED",
       "This authorization session has ended."},
      {"inactive", apiError("session_inactive", 401), "SESSION_ENDED", ""},
      {"not found", apiError("session_not_found", 404), "SESSION_ENDED", ""},
      {"authorization required", apiError("authorization_required", 401), "SESSION_ENDED", ""},
      {"supplier", apiError("supplier_disabled", 403), "CONFIG_DISABLED",
       "This configuration is no longer available."},
      {"configuration", apiError("configuration_not_found", 404), "CONFIG_DISABLED", ""},
      {"enrolment", apiError("device_not_enrolled", 403), "DEVICE_UNKNOWN",
       "This Tolva is not registered."},
      {"proof", apiError("invalid_device_proof", 401), "DEVICE_PROOF",
       "The server could not verify this Tolva."},
      {"challenge", apiError("invalid_device_challenge", 401), "DEVICE_PROOF", ""},
      {"expired", apiError("authorization_expired", 401), "AUTH_EXPIRED",
       "This QR code expired before the Tolva became active."},
      {"too many attempts", apiError("too_many_attempts", 400), "CONNECT_FAILED",
       "Your Tolva could not finish connecting."},
      {"api failure wrapped", apiError("NET_DNS").wrap("create session"), "NET_DNS", ""},
      {"api failure about a device", apiError("NET_TIMEOUT").wrap("device"), "NET_TIMEOUT", ""},
      // A client time-out that is also a deadline: the server's classification wins.
      {"api failure on a deadline",
       error::deadlineExceeded().with(apiFailure{"NET_TIMEOUT", 0, true}), "NET_TIMEOUT", ""},
      {"bare deadline", error::deadlineExceeded(), "AUTH_EXPIRED", ""},
      {"wrapped deadline", error::deadlineExceeded().wrap("waiting"), "AUTH_EXPIRED", ""},
      {"device text", error("device: busy"), "USB_LINK",
       "Communication with your Tolva was interrupted."},
      {"serial text", error("serial write failed"), "USB_LINK", ""},
      {"port inside import", error("cannot import this file"), "USB_LINK", ""},
      {"port inside support", error("not supported"), "USB_LINK", ""},
      {"capitalised Device", error("Device gone"), "CONNECT_FAILED", ""},
      {"canceled", error::canceled(), "CONNECT_FAILED", ""},
      {"plain", error("something else"), "CONNECT_FAILED",
       "Your Tolva could not finish connecting."},
  };
  // Each case runs with the same stage and flag, so a difference in the result can come only from
  // the error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectionIssue issue = diagnose(c.err, "phone_approval", true);
    EXPECT_EQ(issue.Code, c.wantCode);
    // Left empty where an earlier case already checks the message of the same issue code, or the
    // case is only about which code is chosen.
    if (!c.wantMessage.empty()) {
      EXPECT_EQ(issue.Message, c.wantMessage);
    }
    // Checked for each case, since every row, even the fallback, has to tell the user what to do.
    EXPECT_FALSE(issue.Hint.empty());
    EXPECT_EQ(issue.Stage, "phone_approval");
    EXPECT_TRUE(issue.Retrying);
    EXPECT_TRUE(issue.ResolvedAt.empty());
  }
}

// What the table cannot say of itself: its sixteen codes are distinct, each a whole sentence
// of a message and a hint, and an issue code that reaches diagnose as a failure's code is looked
// up as it is. The texts themselves are read from the table, not copied here.
TEST(Diagnose, EveryIssueCodeHasItsMessageAndHint) {
  // Holds views, not copies; they point into the constant table, which outlives the test.
  std::set<std::string_view> codes;
  for (const issueText& row : issueTexts()) {
    SCOPED_TRACE(std::string(row.code));
    // insert reports false in second when the code is already in the set, which is how a duplicate
    // row shows.
    EXPECT_TRUE(codes.insert(row.code).second) << "listed twice";
    // regex_match has to cover the whole string: capital words joined by single underscores, at
    // least two of them. "NET_DNS" fits; "NET", "net_dns" and "NET_" do not.
    EXPECT_TRUE(std::regex_match(std::string(row.code), std::regex("[A-Z]+(_[A-Z]+)+")));
    for (std::string_view text : {row.message, row.hint}) {
      EXPECT_FALSE(text.empty());
      EXPECT_TRUE(text.ends_with('.')) << text;
    }
    // Sends the row's own code through diagnose and expects the same row back. This would fail if
    // an issue code were also translated as a server code, or if an earlier row had the same code.
    connectionIssue issue = diagnose(apiError(std::string(row.code)), "usb_connection", false);
    EXPECT_EQ(issue.Code, row.code);
    EXPECT_EQ(issue.Message, row.message);
    EXPECT_EQ(issue.Hint, row.hint);
  }
  // A row added or removed on purpose needs this number changed, along with the count in the
  // header's comment on Code.
  EXPECT_EQ(codes.size(), 16u);
  // An unknown code, as any failure of no known kind, is the table's last: CONNECT_FAILED.
  EXPECT_EQ(issueTexts().back().code, "CONNECT_FAILED");
  // Checks the fallback through diagnose as well, as the row's place alone does not show that
  // lookUp uses it.
  EXPECT_EQ(diagnose(apiError("NO_SUCH_CODE"), "usb_connection", false).Code, "CONNECT_FAILED");
}

// Diagnoses one error twice with different stages and flags: those two must differ in the results,
// while code, message and hint must not.
TEST(Diagnose, CopiesStageAndFlagAndStampsTheTime) {
  error err = apiError("NET_CONNECT");
  connectionIssue a = diagnose(err, "create_session", false);
  connectionIssue b = diagnose(err, "connection_check", true);
  EXPECT_EQ(a.Stage, "create_session");
  EXPECT_FALSE(a.Retrying);
  EXPECT_EQ(b.Stage, "connection_check");
  EXPECT_TRUE(b.Retrying);
  EXPECT_EQ(a.Code, b.Code);
  EXPECT_EQ(a.Message, b.Message);
  EXPECT_EQ(a.Hint, b.Hint);
  // Spelled out once, so that a hint taken from the wrong row would show even though both results
  // agree.
  EXPECT_EQ(a.Hint,
            "Check internet access, VPN or proxy settings. The phone can use a different network.");
  // The time comes from the real clock, so only its form can be checked here; the value is tested
  // through issueTime below.
  EXPECT_TRUE(std::regex_match(a.At, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << a.At;
}

// Uses a fixed time, so the result does not depend on the clock, and the expected hour 07 would be
// missed if local time were used in a zone away from UTC.
TEST(IssueTime, WritesUTCWithWholeSeconds) {
  using namespace std::chrono;
  sys_seconds t = sys_days{2024y / March / 5} + 7h + 8min + 9s;
  // The added 999 ms must be dropped, not rounded: 07:08:09.999 is still written as 07:08:09.
  EXPECT_EQ(issueTime(t + 999ms), "2024-03-05T07:08:09Z");
}

// Compares the written text, not the parsed members, because order is part of the form.
TEST(ConnectionIssue, JSONHasItsMembersInOrder) {
  // Filled by position, in the order the struct declares its fields. Swapping two string fields
  // there would still compile and put the values under the wrong names. The last, empty value is
  // ResolvedAt, so the first text has no "resolved_at".
  connectionIssue issue{"NET_DNS", "create_session", "m", "h", true, "2024-03-05T07:08:09Z", ""};
  EXPECT_EQ(json::write(issue.toJSON()),
            R"({"code":"NET_DNS","stage":"create_session","message":"m","hint":"h",)"
            R"("retrying":true,"at":"2024-03-05T07:08:09Z"})");
  // The same record with the time set: the one change expected is the new member at the end.
  issue.ResolvedAt = "2024-03-05T07:09:00Z";
  EXPECT_EQ(json::write(issue.toJSON()),
            R"({"code":"NET_DNS","stage":"create_session","message":"m","hint":"h",)"
            R"("retrying":true,"at":"2024-03-05T07:08:09Z","resolved_at":"2024-03-05T07:09:00Z"})");
}

}  // namespace
}  // namespace quorvex::server
