// Repair of outside text before it is read as JSON: what cannot be decoded becomes U+FFFD.
#include <string>
#include <string_view>

#include "host/common/encoding.h"
#include "host/common/json.h"

namespace quorvex::json {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view replacementEscape = "\\ufffd";

// The code unit of the \uXXXX escape at s[i], or -1 when there is none.
long escapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int digit = encoding::hexValue(s[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replaceInvalidText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (p[i] >= 0x80) {
      // Each byte that starts no well-formed sequence becomes one U+FFFD, as the writer does.
      std::size_t len = encoding::utf8Length(p + i, text.size() - i);
      out.append(len == 0 ? replacement : text.substr(i, len));
      i += len == 0 ? 1 : len;
    } else if (text[i] != '\\') {
      out.push_back(text[i++]);
    } else if (long unit = escapedUnit(text, i); unit < 0) {
      out.append(text.substr(i, 2));  // \" \\ and the like: the escaped byte is not a new escape
      i += 2;
    } else if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out.append(isHighSurrogate(unit) || isLowSurrogate(unit) ? replacementEscape
                                                               : text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

}  // namespace quorvex::json
