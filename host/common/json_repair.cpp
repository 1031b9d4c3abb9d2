// Repair of outside text before it is read as JSON: what cannot be decoded becomes U+FFFD.
#include <string>
#include <string_view>

#include "host/common/json.h"
#include "host/common/json_internal.h"

namespace quorvex::json {
namespace detail {

std::size_t utf8Length(const unsigned char* p, std::size_t left) {
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && p[k] >= lo && p[k] <= hi;
  };
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace detail

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view replacementEscape = "\\ufffd";

// The code unit of the \uXXXX escape at s[i], or -1 when there is none.
long escapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char c = s[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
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
      std::size_t len = detail::utf8Length(p + i, text.size() - i);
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
