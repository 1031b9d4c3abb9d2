// Standard Base64 (RFC 4648, with padding), lower-case hexadecimal, and UTF-8 sequences.
#pragma once

#include <cstddef>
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
// The value of one hexadecimal digit of either case, or -1.
int hexValue(char c);
result<std::string> hexDecode(std::string_view text);

// Length of the well-formed multi-byte UTF-8 sequence at p (Unicode table 3-7: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when the byte at p starts none (an ASCII
// byte included: callers take those apart).
std::size_t utf8Length(const unsigned char* p, std::size_t left);

}  // namespace quorvex::encoding
