// The JSON reply writer of both consoles (writeConsoleJSON).
#pragma once

#include <string_view>

#include "host/common/json.h"
#include "host/http/message.h"

namespace quorvex::http {

// Content-Type "application/json; charset=utf-8", the status, and the value in the compact
// JSON form (<, > and & escaped inside strings) followed by a line feed.
void writeConsoleJSON(response& w, int status, const json::value& v);

// {"error": text}
json::value errorReply(std::string_view text);

}  // namespace quorvex::http
