// Standard Base64 (RFC 4648, with padding) and lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::encoding {

std::string base64Encode(std::string_view bytes);
// The same, appended to out.
void base64Append(std::string& out, std::string_view bytes);
// Refuses anything but the standard alphabet with correct padding.
result<std::string> base64Decode(std::string_view text);
// The same, except that carriage returns and line feeds anywhere are skipped (files wrapped by an
// editor); error offsets count in the text without them.
result<std::string> base64DecodeSkippingLineBreaks(std::string_view text);

std::string hexEncode(std::string_view bytes);
result<std::string> hexDecode(std::string_view text);

}  // namespace quorvex::encoding
