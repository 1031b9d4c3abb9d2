// The JSON reader: nlohmann-json's SAX parser builds our value; numbers are taken from the source.
//
// nlohmann hands integers over without their text (so -0 would read as 0) and refuses numbers
// beyond the double range (1e400), while settings files must keep every number byte for byte.
// So before parsing, a small scanner that follows nlohmann's number grammar exactly cuts every
// number out of the text and masks it as "0" padded with blanks (offsets stay as they are); the
// number callbacks then take the source texts in order. The same scan finds where the first
// value ends, so nlohmann parses exactly that value strictly and the rest is ours to judge.
#include <fast_float/fast_float.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/common/json.h"

namespace quorvex::json {
namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the number at s[i], or 0 where nlohmann's lexer would fail on it.
std::size_t numberLength(std::string_view s, std::size_t i) {
  std::size_t j = i;
  auto digitAt = [&](std::size_t k) { return k < s.size() && isDigit(s[k]); };
  auto skipDigits = [&] {
    while (digitAt(j)) ++j;
  };
  if (j < s.size() && s[j] == '-') ++j;
  if (!digitAt(j)) return 0;
  if (s[j] == '0') {
    ++j;
  } else {
    skipDigits();
  }
  if (j < s.size() && s[j] == '.') {
    if (!digitAt(++j)) return 0;
    skipDigits();
  }
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (!digitAt(j)) return 0;
    skipDigits();
  }
  return j - i;
}

// Offset just past the string that opens at s[i], or s.size() when it does not close.
std::size_t stringEnd(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == '"') {
      return j + 1;
    }
  }
  return s.size();
}

struct span {
  std::size_t offset;
  std::size_t size;
};

struct scan {
  std::vector<span> numbers;   // in source order, up to end
  std::size_t end = 0;         // just past the first value if it is well formed; else text size
  std::size_t tooDeep = none;  // the first bracket that opens level maxDepth + 1
};

// Follows the text as nlohmann's lexer will, for as long as it can be well formed. Where it
// cannot (a broken number, a stray bracket), the scan stops and nlohmann reports the error.
scan scanValue(std::string_view s) {
  scan out;
  out.end = s.size();
  auto endsAt = [&](std::size_t end) {
    out.end = end;
    return out;
  };
  std::size_t depth = 0;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (isBlank(c)) {
      ++i;
    } else if (c == '"') {
      i = stringEnd(s, i);
      if (depth == 0) return endsAt(i);
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) {
        out.tooDeep = i;
        return out;
      }
      ++i;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return out;
      ++i;
      if (--depth == 0) return endsAt(i);
    } else if (c == '-' || isDigit(c)) {
      std::size_t n = numberLength(s, i);
      if (n == 0) return out;
      out.numbers.push_back({i, n});
      i += n;
      if (depth == 0) return endsAt(i);
    } else if (depth == 0) {
      for (std::string_view literal : {"true", "false", "null"}) {
        if (s.substr(i).starts_with(literal)) return endsAt(i + literal.size());
      }
      return out;
    } else {
      ++i;  // a literal, ':' or ',' inside a container
    }
  }
  return out;
}

std::string masked(std::string_view s, const scan& sc) {
  std::string out(s.substr(0, sc.end));
  for (const span& n : sc.numbers) {
    out[n.offset] = '0';
    out.replace(n.offset + 1, n.size - 1, n.size - 1, ' ');
  }
  return out;
}

std::string offsetError(std::size_t offset, std::string_view what) {
  return "invalid JSON at offset " + std::to_string(offset) + ": " + std::string(what);
}

// The double nearest to a well-formed number text: ±inf beyond the double range, a subnormal or
// ±0 below it. fast_float rounds exactly and reads no locale; Apple's libc++ has no
// floating-point std::from_chars.
double toDouble(std::string_view text) {
  double d = 0;
  fast_float::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

class builder {
 public:
  builder(std::string_view source, const scan& sc, numbers mode)
      : source_(source), scan_(sc), mode_(mode) {}

  bool null() { return put(value()) != nullptr; }
  bool boolean(bool b) { return put(value(b)) != nullptr; }
  bool number_integer(std::int64_t) { return nextNumber(); }
  bool number_unsigned(std::uint64_t) { return nextNumber(); }
  bool number_float(double, const std::string&) { return nextNumber(); }
  bool string(std::string& s) { return put(value(std::move(s))) != nullptr; }
  bool binary(nlohmann::json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(std::size_t) { return open(object{}); }
  bool start_array(std::size_t) { return open(array{}); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    // what() reads "[json.exception.parse_error.101] parse error at line 1, column 4: syntax
    // error while parsing value - ...; last read: '...'"; the line and column give way to the
    // offset, and the quoted input goes: it may be part of a credential. position counts the
    // bytes read, the offending one (or the end) included.
    std::string message = e.what();
    std::size_t colon = message.find(": ");
    if (colon != std::string::npos) message.erase(0, colon + 2);
    // "; expected ..." may follow the quoted token; it names grammar only and stays.
    std::size_t lastRead = message.find("; last read:");
    if (lastRead != std::string::npos) {
      std::size_t expected = message.rfind("; expected ");
      message.erase(lastRead, expected > lastRead && expected != std::string::npos
                                  ? expected - lastRead
                                  : std::string::npos);
    }
    error_ = offsetError(position > 0 ? position - 1 : 0, message);
    return false;
  }

  value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  value* put(value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    // Only the innermost open container grows, so the pointers on the stack stay valid.
    value* top = stack_.back();
    if (object* o = top->asObject()) {
      o->emplace_back(std::move(key_), std::move(v));
      return &o->back().second;
    }
    array* a = top->asArray();
    a->push_back(std::move(v));
    return &a->back();
  }

  bool open(value container) {
    if (stack_.size() == maxDepth) {
      error_ = offsetError(scan_.tooDeep, "nesting deeper than " + std::to_string(maxDepth));
      return false;
    }
    stack_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool nextNumber() {
    const span& at = scan_.numbers[next_++];
    std::string_view text = source_.substr(at.offset, at.size);
    double d = toDouble(text);
    if (mode_ == numbers::exact) return put(number{d, std::string(text)}) != nullptr;
    if (std::isinf(d)) {
      error_ = offsetError(at.offset, "number out of range of double");
      return false;
    }
    return put(number{d, {}}) != nullptr;
  }

  std::string_view source_;
  const scan& scan_;
  numbers mode_;
  std::size_t next_ = 0;
  value root_;
  std::vector<value*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

result<parsed> parse(std::string_view text, parseOptions options) {
  if (options.replaceInvalid) {
    options.replaceInvalid = false;
    return parse(replaceInvalidText(text), options);
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(offsetError(0, "unexpected byte order mark"));
  }
  try {
    scan sc = scanValue(text);
    std::string input = masked(text, sc);
    builder b(text, sc, options.mode);
    if (!nlohmann::json::sax_parse(input, &b)) {
      return fail(b.error().empty() ? offsetError(sc.end, "parse stopped") : b.error());
    }
    if (!options.allowTrailing) {
      for (std::size_t i = sc.end; i < text.size(); ++i) {
        if (!isBlank(text[i])) return fail("trailing JSON");
      }
    }
    return parsed{std::move(b.root()), sc.end};
  } catch (const std::exception& e) {
    return fail(std::string("JSON reader: ") + e.what());
  }
}

}  // namespace quorvex::json
