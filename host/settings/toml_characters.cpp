// The characters toml++ may be given. toml++ 3.3 asks whether a character is white space after
// values, between keys and, in a multi-line basic string, after a line-ending backslash; its
// table has no answer for U+00A1 to U+0499 and U+FBC6 to U+FEFE and reaches a point it marks
// unreachable (undefined behaviour, in the release as well). TOML has characters beyond ASCII
// only in strings and comments: outside them the file is refused here, in basic strings they
// are handed on as the \u or \U escapes that stand for them, which read back as the same text.
#include <fmt/format.h>

#include <cstdint>

#include "host/settings/formats.h"

namespace quorvex::settings {
namespace {

// The code point of the well-formed UTF-8 sequence at s[i] and its length, or a length of 0.
struct decoded {
  std::uint32_t point = 0;
  std::size_t length = 0;
};

decoded utf8At(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < s.size() && byte(i + k) >= lo && byte(i + k) <= hi;
  };
  unsigned char c = byte(i);
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {(c & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu), 2};
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      return {(c & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu), 3};
    }
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      return {(c & 0x07u) << 18 | (byte(i + 1) & 0x3Fu) << 12 | (byte(i + 2) & 0x3Fu) << 6 |
                  (byte(i + 3) & 0x3Fu),
              4};
    }
  }
  return {};
}

class characterScanner {
 public:
  explicit characterScanner(std::string_view text) : s_(text) { out_.reserve(text.size()); }

  result<std::string> run() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '#') {
        copyComment();
      } else if (c == '"' || c == '\'') {
        if (auto ok = copyString(); !ok) return std::unexpected(ok.error());
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        return refuse("a character beyond ASCII outside a string or comment");
      } else {
        copy(1);
      }
    }
    return std::move(out_);
  }

 private:
  void copy(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < s_.size(); ++k, ++i_) {
      if (s_[i_] == '\n') {
        ++line_;
        lineStart_ = i_ + 1;
      }
      out_.push_back(s_[i_]);
    }
  }

  void copyComment() {
    std::size_t end = s_.find('\n', i_);
    copy((end == std::string_view::npos ? s_.size() : end) - i_);
  }

  // The string opening at i_: basic or literal, on one line or several. A single-line string
  // ends at its line's end, where toml++ then reports it unterminated.
  result<> copyString() {
    const char quote = s_[i_];
    const bool multiline = s_.substr(i_, 3) == std::string(3, quote);
    copy(multiline ? 3 : 1);
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (multiline && s_.substr(i_, 3) == std::string(3, quote)) {
        copy(3);
        // A closing run may carry up to two more quotes that belong to the content.
        while (i_ < s_.size() && s_[i_] == quote) copy(1);
        return {};
      }
      if (!multiline && (c == quote || c == '\n')) {
        if (c == quote) copy(1);
        return {};
      }
      if (quote == '"' && c == '\\') {
        if (i_ + 1 < s_.size() && static_cast<unsigned char>(s_[i_ + 1]) >= 0x80) {
          ++i_;
          return refuse("an escape of a character beyond ASCII");
        }
        copy(2);
      } else if (quote == '"' && static_cast<unsigned char>(c) >= 0x80) {
        escapeCharacter();
      } else {
        copy(1);
      }
    }
    return {};
  }

  // Ill-formed UTF-8 goes on as it is, for toml++ to refuse.
  void escapeCharacter() {
    decoded d = utf8At(s_, i_);
    if (d.length == 0) return copy(1);
    out_ +=
        d.point <= 0xFFFF ? fmt::format("\\u{:04X}", d.point) : fmt::format("\\U{:08X}", d.point);
    i_ += d.length;
  }

  std::unexpected<error> refuse(std::string_view what) const {
    std::size_t column = 1;
    for (std::size_t k = lineStart_; k < i_; ++k) {
      if ((static_cast<unsigned char>(s_[k]) & 0xC0) != 0x80) ++column;
    }
    return fail(fmt::format("toml: line {}, column {}: {}", line_, column, what));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t lineStart_ = 0;
  std::string out_;
};

}  // namespace

result<std::string> tomlParserText(std::string_view text) { return characterScanner(text).run(); }

}  // namespace quorvex::settings
