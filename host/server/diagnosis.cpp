/*
 * Turns an error into the record shown to the user. diagnose first reduces the error to a raw
 * code, then translates a server code to an issue code, and finally takes the message and hint
 * from that code's row in a constant table. What matches no row ends at the table's last one, so
 * there is an answer for every error. The record holds its own copies of the texts and the time it
 * was made, and can be written as JSON.
 */
#include "host/server/diagnosis.h"

#include <ctime>
#include <string_view>

#include "host/server/failure.h"

namespace quorvex::server {
namespace {

// The last row must stay CONNECT_FAILED, since lookUp falls back to it by position; add new rows
// above it. Codes must be distinct, because the search stops at the first match.
constexpr issueText issueTable[] = {
    {"NET_DNS", "Cannot find the authorization server.",
     "Check this computer's DNS, VPN or proxy. Try a different network."},
    {"NET_TLS", "Secure connection could not be verified.",
     "Check this computer's date and any VPN or HTTPS filtering. Keep certificate checks "
     "enabled."},
    {"NET_TIMEOUT", "The authorization server did not respond in time.",
     "Check this computer's internet connection. Try a hotspot or pause your VPN."},
    {"NET_CONNECT", "This computer cannot reach the authorization server.",
     "Check internet access, VPN or proxy settings. The phone can use a different network."},
    {"SERVER_DOWN", "The authorization service is temporarily unavailable.",
     "Wait for the service to recover."},
    {"SERVER_BUSY", "The authorization service is busy.", "Wait before trying again."},
    {"NET_RESPONSE", "The network returned an unexpected response.",
     "Complete any Wi-Fi sign-in, then check VPN or proxy settings."},
    {"AUTH_EXPIRED", "This QR code expired before the Tolva became active.",
     "Choose Try again and scan the new code."},
    {"SESSION_ENDED", "This authorization session has ended.",
     "Keep one QUORVEX console running. Choose Try again and scan the new code."},
    {"USB_LINK", "Communication with your Tolva was interrupted.",
     "Check the USB connection or adapter. Keep QUORVEX running, then try again."},
    {"USB_SESSION", "The Tolva lost its pending authorization.",
     "Check the USB connection and close any other QUORVEX program. Then try again."},
    {"DEVICE_UNKNOWN", "This Tolva is not registered.",
     "Contact your supplier or QUORVEX support with this error code."},
    {"CONFIG_DISABLED", "This configuration is no longer available.",
     "Contact your configuration supplier."},
    {"DEVICE_PROOF", "The server could not verify this Tolva.",
     "Contact QUORVEX support with this error code."},
    {"SERVER_REJECTED", "The authorization server rejected this request.",
     "Try again. If it repeats, contact support with this error code."},
    {"CONNECT_FAILED", "Your Tolva could not finish connecting.",
     "Try again. If it repeats, share this error code and stage with support."},
};

// The server's codes that the user sees under a code of the table.
constexpr std::pair<std::string_view, std::string_view> serverCodes[] = {
    {"invalid_session", "SESSION_ENDED"},         {"session_inactive", "SESSION_ENDED"},
    {"session_not_found", "SESSION_ENDED"},       {"authorization_required", "SESSION_ENDED"},
    {"supplier_disabled", "CONFIG_DISABLED"},     {"configuration_not_found", "CONFIG_DISABLED"},
    {"device_not_enrolled", "DEVICE_UNKNOWN"},    {"invalid_device_proof", "DEVICE_PROOF"},
    {"invalid_device_challenge", "DEVICE_PROOF"}, {"authorization_expired", "AUTH_EXPIRED"},
};

// The order decides: an attached failure wins over a deadline, and a deadline over the words of
// the text. An apiFailure NET_TIMEOUT wrapped with "device" therefore stays NET_TIMEOUT and does
// not become USB_LINK.
std::string rawCode(const error& err) {
  if (const apiFailure* f = err.payload<apiFailure>()) return f->Code;
  if (err.isDeadline()) return "AUTH_EXPIRED";
  const std::string& text = err.text();
  // Matches anywhere in the text and minds the case: "serial write failed" gives USB_LINK, "Device
  // gone" does not.
  for (std::string_view word : {"device", "serial", "port"}) {
    if (text.find(word) != std::string::npos) return "USB_LINK";
  }
  return "CONNECT_FAILED";
}

// The reference points into the constant table, not at raw, so it stays valid after the caller's
// string is gone.
const issueText& lookUp(std::string_view raw) {
  // "session_inactive" becomes "SESSION_ENDED" here. A code not listed, such as "NET_DNS", goes on
  // as it is; no issue code is itself a key, so nothing is translated twice.
  for (const auto& [server, issue] : serverCodes) {
    if (raw == server) raw = issue;
  }
  for (const issueText& row : issueTable) {
    if (row.code == raw) return row;
  }
  // Reached by codes in neither table, for example "too_many_attempts".
  return issueTable[std::size(issueTable) - 1];  // CONNECT_FAILED
}

}  // namespace

std::span<const issueText> issueTexts() { return issueTable; }

std::string issueTime(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  // gmtime_r fills this local value, where gmtime would share one buffer between threads.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  // A four-digit year takes 20 characters plus the terminator, well within the buffer; n leaves
  // the terminator out.
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

// Only err decides the code and texts; stage and retrying are copied through unread.
connectionIssue diagnose(const error& err, std::string_view stage, bool retrying) {
  const issueText& row = lookUp(rawCode(err));
  return connectionIssue{
      .Code = std::string(row.code),
      .Stage = std::string(stage),
      .Message = std::string(row.message),
      .Hint = std::string(row.hint),
      .Retrying = retrying,
      .At = issueTime(std::chrono::system_clock::now()),
      .ResolvedAt = {},
  };
}

json::value connectionIssue::toJSON() const {
  // The list's order is the order of the written JSON, which a test compares as exact text.
  json::object members = {
      {"code", Code}, {"stage", Stage},       {"message", Message},
      {"hint", Hint}, {"retrying", Retrying}, {"at", At},
  };
  // Appended last, so that the other members keep their places whether or not the issue is
  // cleared.
  if (!ResolvedAt.empty()) members.emplace_back("resolved_at", ResolvedAt);
  return json::value::record(std::move(members));
}

}  // namespace quorvex::server
