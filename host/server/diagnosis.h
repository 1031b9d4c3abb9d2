// Connection problems classified for the user: a code, the step, a message, a hint and a time.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "host/common/error.h"
#include "host/common/json.h"

namespace quorvex::server {

// Never changed after it is made; a change makes a new record.
struct connectionIssue {
  std::string Code;     // one of the sixteen issue codes
  std::string Stage;    // the step, as the caller names it ("create_session", ...)
  std::string Message;  // what happened
  std::string Hint;     // what the user can do
  bool Retrying = false;
  std::string At;          // RFC 3339, UTC, whole seconds, "Z"
  std::string ResolvedAt;  // same form; empty until the issue is cleared

  // {"code","stage","message","hint","retrying","at"[,"resolved_at"]} in that order;
  // "resolved_at" only when set.
  json::value toJSON() const;
};

// One issue code with what the user reads: the table that diagnose looks up.
struct issueText {
  std::string_view code;
  std::string_view message;
  std::string_view hint;
};
std::span<const issueText> issueTexts();

// The issue for err at stage. Never fails: an error of no known kind gives CONNECT_FAILED.
connectionIssue diagnose(const error& err, std::string_view stage, bool retrying);

// t in UTC as RFC 3339 with whole seconds and "Z", the form of At and ResolvedAt.
std::string issueTime(std::chrono::system_clock::time_point t);

}  // namespace quorvex::server
