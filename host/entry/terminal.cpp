#include "host/entry/terminal.h"

namespace quorvex::entry {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, std::string_view prefix, unsigned char c) {
  out.append(prefix);
  out.push_back(hexDigits[c >> 4]);
  out.push_back(hexDigits[c & 0xF]);
}

// Length of the UTF-8 sequence at s[i] judged only by its lead and continuation bytes, or 0.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c >= 0xF0 && c <= 0xF4   ? 4
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xC2 && c <= 0xDF ? 2
                                             : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t len = sequenceLength(text, i);
      auto next = len == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (len == 0) {
        appendHex(out, "\\x", c);  // a lone 8-bit byte may be a C1 control to the terminal
        i += 1;
      } else if (c == 0xC2 && next <= 0x9F) {
        appendHex(out, "\\u00", next);  // U+0080 to U+009F: the C1 controls, CSI among them
        i += 2;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      appendHex(out, "\\x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

}  // namespace quorvex::entry
