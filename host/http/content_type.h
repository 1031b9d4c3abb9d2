// Content types: of an embedded file by its name, and the media type of a request header.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::http {

// By the file's extension, compared without regard to case; "application/octet-stream" for an
// unknown one. Text types carry "; charset=utf-8".
std::string_view contentTypeFor(std::string_view path);

// The media type of a Content-Type value: parameters dropped, blanks trimmed, lower case.
// "Application/JSON; charset=UTF-8" gives "application/json".
std::string mediaType(std::string_view contentType);

}  // namespace quorvex::http
