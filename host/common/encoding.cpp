#include "host/common/encoding.h"

#include <array>
#include <cstdint>

namespace quorvex::encoding {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char hexDigits[] = "0123456789abcdef";

// The value of each byte in the Base64 alphabet, or -1.
constexpr std::array<std::int8_t, 256> base64Values = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

std::unexpected<error> illegalBase64(std::size_t at) {
  return fail("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

void base64Append(std::string& out, std::string_view bytes) {
  // Sized once and written in place: a relayed body is up to a megabyte.
  std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    std::uint32_t n = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    o[0] = alphabet[n >> 18];
    o[1] = alphabet[(n >> 12) & 63];
    o[2] = alphabet[(n >> 6) & 63];
    o[3] = alphabet[n & 63];
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    std::uint32_t n = p[i] << 16;
    if (left == 2) n |= p[i + 1] << 8;
    o[0] = alphabet[n >> 18];
    o[1] = alphabet[(n >> 12) & 63];
    o[2] = left == 2 ? alphabet[(n >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  base64Append(out, bytes);
  return out;
}

// Strict: only the alphabet, whole groups of four, '=' only as the padding of the last group.
// Like Go's StdEncoding, and as RFC 4648 allows, the unused low bits of the last group are not
// checked; unlike it, line breaks are refused too.
result<std::string> base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    int have = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      if (k >= text.size()) return illegalBase64(text.size());
      char c = text[k];
      if (c == '=') {
        // Padding: at least two symbols before it in the group, only '=' after it, and it ends
        // the text.
        if (have < 2) return illegalBase64(k);
        for (std::size_t j = k; j < i + 4; ++j) {
          if (j >= text.size() || text[j] != '=') return illegalBase64(j);
        }
        if (i + 4 != text.size()) return illegalBase64(i + 4);
        break;
      }
      int v = base64Values[static_cast<unsigned char>(c)];
      if (v < 0) return illegalBase64(k);
      n |= static_cast<std::uint32_t>(v) << (18 - 6 * have++);
    }
    out.push_back(static_cast<char>(n >> 16));
    if (have > 2) out.push_back(static_cast<char>(n >> 8));
    if (have > 3) out.push_back(static_cast<char>(n));
  }
  return out;
}

result<std::string> base64DecodeSkippingLineBreaks(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') joined.push_back(c);
  }
  return base64Decode(joined);
}

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(hexDigits[c >> 4]);
    out.push_back(hexDigits[c & 15]);
  }
  return out;
}

result<std::string> hexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]);
    if (hi < 0) return fail("invalid hex byte at offset " + std::to_string(i));
    if (i + 1 == text.size()) return fail("odd length hex string");
    int lo = hexValue(text[i + 1]);
    if (lo < 0) return fail("invalid hex byte at offset " + std::to_string(i + 1));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quorvex::encoding
