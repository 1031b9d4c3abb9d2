/*
 * Reads a JSON text with one cursor moving forward, checking the grammar and collecting the
 * outermost members whose names match. topLevel walks the outer object itself and hands the values
 * it does not keep to value(), which checks them without decoding. Each step skips blanks, then
 * takes the byte it expects. A mismatch is passed up as false and ends the scan as nullopt, so
 * members already found are dropped when the text turns out malformed later on.
 */
#include "host/common/json_scan.h"

#include "host/common/encoding.h"

namespace quorvex::json {
namespace {

bool decimalDigit(char c) { return c >= '0' && c <= '9'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Folding never changes a length, so unequal sizes settle it early. Bytes from 0x80 up must match
// exactly.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9. Surrogates are not
// checked here; escape() replaces them before calling.
void appendUTF8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

class scanner {
 public:
  explicit scanner(std::string_view s) : s(s) {}

  std::optional<std::vector<scannedMember>> topLevel(std::string_view name) {
    std::vector<scannedMember> found;
    blank();
    if (!take('{')) return std::nullopt;
    blank();
    if (!take('}')) {
      // A comma commits to another member, so a trailing comma fails at the missing name.
      do {
        blank();
        std::string key;
        if (!string(&key)) return std::nullopt;
        blank();
        if (!take(':')) return std::nullopt;
        blank();
        if (sameIgnoringCase(key, name)) {
          scannedMember m{std::move(key), std::nullopt};
          if (at('"')) {
            // This local hides the method value() inside the block; the call in the else branch
            // below still reaches the method.
            std::string value;
            if (!string(&value)) return std::nullopt;
            // The flag is about the value just read, since string() clears what the key left in
            // it. With half a pair, the member is still reported but has no text.
            if (!unpaired) m.text = std::move(value);
          } else if (!value()) {
            return std::nullopt;
          }
          found.push_back(std::move(m));
        } else if (!value()) {
          return std::nullopt;
        }
        blank();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    blank();
    if (i != s.size()) return std::nullopt;
    return found;
  }

 private:
  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++i;
    return true;
  }
  bool take(std::string_view word) {
    // substr throws when i is past the end, so the cursor must never exceed s.size(); at the end
    // it yields an empty view and the match fails.
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  void blank() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  void digits() {
    while (i < s.size() && decimalDigit(s[i])) ++i;
  }

  // One value of any kind; containers are followed with a stack of their kinds, not recursion.
  bool value() {
    // For {"a":[1]} the stack grows to '{' '[', then ']' and '}' pop it, and the empty stack ends
    // the value. Empty containers are never pushed: they count as finished values, so [1,] fails
    // because ']' is no value.
    std::vector<char> open;  // '{' or '[' of each container entered
    for (;;) {
      blank();
      if (take('{')) {
        blank();
        if (!take('}')) {
          open.push_back('{');
          if (!memberName()) return false;
          continue;
        }
      } else if (take('[')) {
        blank();
        if (!take(']')) {
          open.push_back('[');
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: a comma opens the next one, a bracket closes its container.
      for (;;) {
        if (open.empty()) return true;
        blank();
        if (take(',')) {
          if (open.back() == '{' && !memberName()) return false;
          break;
        }
        if (!take(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  // A nested member's name and its colon.
  bool memberName() {
    blank();
    if (!string(nullptr)) return false;
    blank();
    return take(':');
  }

  bool scalar() {
    if (at('"')) return string(nullptr);
    if (take("true") || take("false") || take("null")) return true;
    return number();
  }

  bool number() {
    take('-');
    // A leading zero stands alone: in 01 the 1 is left over, and the caller refuses it as neither
    // comma nor bracket.
    if (take('0')) {
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      digits();
    } else {
      return false;
    }
    if (take('.')) {
      if (i == s.size() || !decimalDigit(s[i])) return false;
      digits();
    }
    if (at('e') || at('E')) {
      ++i;
      if (!take('+')) take('-');
      if (i == s.size() || !decimalDigit(s[i])) return false;
      digits();
    }
    return true;
  }

  // A string, checked; decoded into out when out is given (unpaired then tells whether an
  // escape named half a surrogate pair).
  bool string(std::string* out) {
    unpaired = false;
    if (!take('"')) return false;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x80) {
        if (out) *out += char(c);
        ++i;
      } else {
        std::size_t n = encoding::utf8Length(reinterpret_cast<const unsigned char*>(s.data() + i),
                                             s.size() - i);
        if (n == 0) return false;
        if (out) out->append(s.substr(i, n));
        i += n;
      }
    }
    return false;
  }

  bool escape(std::string* out) {
    ++i;  // the backslash
    if (i == s.size()) return false;
    char c = s[i++];
    // The two strings run in parallel: 'n' is at index 5 of simple, and index 5 of meaning is the
    // newline.
    static constexpr std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
    if (auto k = simple.find(c); k != std::string_view::npos) {
      if (out) *out += meaning[k];
      return true;
    }
    if (c != 'u') return false;
    long unit = hexUnit();
    if (unit < 0) return false;
    // Without out, pairing does not matter: the second half of a pair is checked as an escape of
    // its own.
    if (!out) return true;
    if (unit >= 0xD800 && unit <= 0xDBFF && s.substr(i, 2) == "\\u") {
      std::size_t back = i;
      i += 2;
      long low = hexUnit();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUTF8(*out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      i = back;  // not a pair: the next escape is read on its own
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Read as a decoder that replaces it would: a name with one equals no name of ASCII.
      unpaired = true;
      appendUTF8(*out, 0xFFFD);
      return true;
    }
    appendUTF8(*out, static_cast<unsigned long>(unit));
    return true;
  }

  // Four hex digits at the cursor, or -1, which no unit can equal. The cursor moves only on
  // success.
  long hexUnit() {
    if (i + 4 > s.size()) return -1;
    long unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = encoding::hexValue(s[i + k]);
      if (d < 0) return -1;
      unit = unit * 16 + d;
    }
    i += 4;
    return unit;
  }

  // A view of the caller's text, which must outlive the scan. The cursor is not reset, so a
  // scanner serves one pass.
  std::string_view s;
  std::size_t i = 0;
  bool unpaired = false;
};

}  // namespace

std::optional<std::vector<scannedMember>> scanTopLevel(std::string_view text,
                                                       std::string_view name) {
  return scanner(text).topLevel(name);
}

}  // namespace quorvex::json
