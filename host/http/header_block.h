// Request headers taken from the bytes as the client sent them.
#pragma once

#include <string_view>

#include "host/http/httplib_checked.h"

namespace quorvex::http {

// The header fields of a request line and header block ("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
// with their values as sent: blanks and tabs around a value are trimmed, nothing is decoded and
// empty values are kept. Lines that the library skips (no CR before the LF, no colon) are
// skipped too, so both see the same fields.
httplib::Headers headersAsSent(std::string_view block);

}  // namespace quorvex::http
