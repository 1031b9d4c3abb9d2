// The JSON writer. It owns the output form byte for byte, the form that Go's encoding/json gives:
// sorted keys, HTML-safe escapes, shortest round-trip numbers.
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "host/common/encoding.h"
#include "host/common/json.h"
#include "host/common/json_internal.h"

namespace quorvex::json {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII other than the quote, the backslash and <, > and &
// (HTML-safe, as Go's encoder writes them).
constexpr std::array<bool, 256> plainBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();
bool isPlain(unsigned char c) { return plainBytes[c]; }

// A byte below 0x80 that needs an escape.
void writeEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:  // other control characters and <, > and &
      out.append("\\u00");
      out.push_back(hexDigits[c >> 4]);
      out.push_back(hexDigits[c & 0xF]);
  }
}

// The character that begins at p[0], of at most left bytes, at or above 0x80: written as it is,
// or escaped; gives how many bytes it took.
std::size_t writeWide(std::string& out, const unsigned char* p, std::size_t left) {
  std::size_t len = encoding::utf8Length(p, left);
  if (len == 0) {
    // Invalid UTF-8 cannot be written as JSON text: each such byte becomes U+FFFD, as Go does.
    out.append("\\ufffd");
    return 1;
  }
  if (len == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] & 0xFE) == 0xA8) {
    // U+2028 and U+2029 end lines in JavaScript, so they are escaped like Go escapes them.
    out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
    return 3;
  }
  out.append(reinterpret_cast<const char*>(p), len);
  return len;
}

void writeString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out.push_back('"');
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && isPlain(p[run])) ++run;
    out.append(s.data() + i, run - i);
    if ((i = run) == n) break;
    if (p[i] >= 0x80) {
      i += writeWide(out, p + i, n - i);
    } else {
      writeEscape(out, p[i]);
      ++i;
    }
  }
  out.push_back('"');
}

// The usual JSON number form (Go's encoder, JavaScript's Number#toString): the fewest digits
// that read back as the same double, written plainly for magnitudes in [1e-6, 1e21) and in
// exponent form otherwise (1e-7, 1e+21). The digits come from the shortest scientific form:
// a fixed-format to_chars would print large numbers with their exact decimal expansion
// (12345678901234567168 instead of 12345678901234567000).
void writeDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");  // JSON has no NaN or infinity; Go's encoder would refuse the value
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);  // [-]d[.ddd]e±dd
  std::size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits(mantissa.substr(0, 1));
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));  // drop the '.'

  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out.append(mantissa);
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(exponent < 0 ? -exponent : exponent));
  } else if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
    out.append(digits);
    out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent) + 1);
  }
}

class writer {
 public:
  writer(std::string& out, layout form) : out_(out), indented_(form == layout::indented) {}

  void write(const value& v, int level) {
    if (v.isNull()) {
      out_.append("null");
    } else if (const bool* b = v.asBool()) {
      out_.append(*b ? "true" : "false");
    } else if (const number* n = v.asNumber()) {
      if (n->text.empty()) {
        writeDouble(out_, n->value);
      } else {
        out_.append(n->text);
      }
    } else if (const std::string* s = v.asString()) {
      writeString(out_, *s);
    } else if (const array* a = v.asArray()) {
      writeArray(*a, level);
    } else {
      writeObject(v, level);
    }
  }

 private:
  void newline(int level) {
    if (!indented_) return;
    out_.push_back('\n');
    out_.append(2 * static_cast<std::size_t>(level), ' ');
  }

  void writeArray(const array& a, int level) {
    out_.push_back('[');
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) out_.push_back(',');
      newline(level + 1);
      write(a[i], level + 1);
    }
    if (!a.empty()) newline(level);
    out_.push_back(']');
  }

  void writeObject(const value& v, int level) {
    const object& o = *v.asObject();
    out_.push_back('{');
    auto writeMember = [&](const member& m, bool first) {
      if (!first) out_.push_back(',');
      newline(level + 1);
      writeString(out_, m.first);
      out_.append(indented_ ? ": " : ":");
      write(m.second, level + 1);
    };
    if (v.isRecord() || detail::strictlySorted(o)) {
      for (std::size_t i = 0; i < o.size(); ++i) writeMember(o[i], i == 0);
    } else {
      auto members = detail::resolvedMembers(o);
      for (std::size_t i = 0; i < members.size(); ++i) writeMember(*members[i], i == 0);
    }
    if (!o.empty()) newline(level);
    out_.push_back('}');
  }

  std::string& out_;
  bool indented_;
};

}  // namespace

void writeTo(std::string& out, const value& v, layout form) { writer(out, form).write(v, 0); }

std::string write(const value& v, layout form) {
  std::string out;
  out.reserve(256);
  writeTo(out, v, form);
  return out;
}

}  // namespace quorvex::json
