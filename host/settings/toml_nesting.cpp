// How deep a TOML text nests, found before toml++ parses it: toml++ follows dotted keys and
// headers recursively, so a line of 50,000 dotted key segments would overflow the stack.
#include <fmt/format.h>

#include <vector>

#include "host/settings/formats.h"

namespace quorvex::settings {
namespace {

// The scanner knows just enough TOML to tell keys from values: strings, comments, headers,
// and the arrays and inline tables that a value opens. It never judges validity; whatever
// it passes, toml++ then reads strictly.
class nestingScanner {
 public:
  explicit nestingScanner(std::string_view text) : s_(text) {}

  result<> run() {
    if (auto ok = lineStart(); !ok) return ok;
    while (i_ < s_.size()) {
      char c = s_[i_];
      result<> ok;
      if (c == '\n') {
        ++i_;
        if (frames_.empty()) ok = lineStart();
      } else if (c == '#') {
        skipComment();
      } else if (c == '"' || c == '\'') {
        skipString();
      } else {
        ok = structural(c);
      }
      if (!ok) return ok;
    }
    return {};
  }

 private:
  struct frame {
    char open;         // '[' for an array, '{' for an inline table
    std::size_t base;  // the depth of the values directly inside it
  };

  result<> structural(char c) {
    if (c == '[' || c == '{') {
      std::size_t base = valueDepth_ + 1;
      if (base > maxTomlNesting) return tooDeep();
      frames_.push_back({c, base});
      ++i_;
      if (c == '{') return key(base);
      valueDepth_ = base;
      return {};
    }
    if ((c == ']' || c == '}') && !frames_.empty()) {
      frames_.pop_back();
      valueDepth_ = frames_.empty() ? tableDepth_ : frames_.back().base;
    } else if (c == ',' && !frames_.empty() && frames_.back().open == '{') {
      ++i_;
      return key(frames_.back().base);
    }
    ++i_;
    return {};
  }

  // At the start of a line outside any value: a header, a key, or nothing.
  result<> lineStart() {
    skipBlanks();
    if (i_ >= s_.size() || s_[i_] == '\n' || s_[i_] == '#') return {};
    if (s_[i_] != '[') return key(tableDepth_);
    while (i_ < s_.size() && s_[i_] == '[') ++i_;
    std::size_t segments = keySegments();
    if (segments > maxTomlNesting) return tooDeep();
    tableDepth_ = valueDepth_ = segments;
    while (i_ < s_.size() && s_[i_] == ']') ++i_;
    return {};
  }

  // Reads a key up to its '=' and sets the depth of the value that follows.
  result<> key(std::size_t base) {
    std::size_t segments = keySegments();
    if (base + segments > maxTomlNesting) return tooDeep();
    valueDepth_ = base + segments;
    return {};
  }

  // Counts the dot-separated segments of the key at i_, stopping before '=', ']' or the end.
  std::size_t keySegments() {
    std::size_t segments = 1;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '=' || c == ']' || c == '\n' || c == '#' || c == '}' || c == ',') break;
      if (c == '"' || c == '\'') {
        skipString();
        continue;
      }
      if (c == '.') ++segments;
      ++i_;
    }
    return segments;
  }

  void skipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  void skipComment() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  // Past the string opening at i_: basic or literal, on one line or several.
  void skipString() {
    const char quote = s_[i_];
    const bool multiline = s_.substr(i_, 3) == std::string(3, quote);
    i_ += multiline ? 3 : 1;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\\' && quote == '"') {
        i_ += 2;
      } else if (multiline && s_.substr(i_, 3) == std::string(3, quote)) {
        i_ += 3;
        // A closing run may carry up to two more quotes that belong to the content.
        while (i_ < s_.size() && s_[i_] == quote) ++i_;
        return;
      } else if (!multiline && (c == quote || c == '\n')) {
        if (c == quote) ++i_;
        return;
      } else {
        ++i_;
      }
    }
  }

  static std::unexpected<error> tooDeep() {
    return fail(fmt::format("toml: nesting deeper than {} levels", maxTomlNesting));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<frame> frames_;
  std::size_t tableDepth_ = 0;  // segments of the last header
  std::size_t valueDepth_ = 0;  // depth of the value being scanned
};

}  // namespace

result<> checkTomlNesting(std::string_view text) { return nestingScanner(text).run(); }

}  // namespace quorvex::settings
