// The JSON value type with its reader and writer. The writer owns the output form: keys in byte
// order, <, > and & escaped as \u003c \u003e \u0026, shortest round-trip numbers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/common/error.h"

namespace quorvex::json {

class value;

// Members in source order. Duplicates are kept as read; find() answers with the last one, and
// the writer writes each key once (the last value), so later duplicates win everywhere.
using member = std::pair<std::string, value>;
using object = std::vector<member>;
using array = std::vector<value>;

// A number keeps its source text when read in exact mode (settings files), so that it is
// written back byte for byte; numbers built in code or read loosely have empty text.
struct number {
  double value = 0;
  std::string text;
};

struct null_t {
  bool operator==(const null_t&) const = default;
};

class value {
 public:
  using storage = std::variant<null_t, bool, number, std::string, array, object>;

  value() = default;
  value(null_t) {}
  value(bool b) : v_(b) {}
  value(double d) : v_(number{d, {}}) {}
  value(int i) : v_(number{static_cast<double>(i), {}}) {}
  // Other integer types (sizes, counts, 64-bit values) as doubles, without ambiguity.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) value(T n)
      : v_(number{static_cast<double>(n), {}}) {}
  value(number n) : v_(std::move(n)) {}
  value(std::string s) : v_(std::move(s)) {}
  value(std::string_view s) : v_(std::string(s)) {}
  value(const char* s) : v_(std::string(s)) {}
  value(array a) : v_(std::move(a)) {}
  value(object o) : v_(std::move(o)) {}

  // An object that the writer writes in member order instead of sorted key order: the form of
  // records such as Transaction, whose keys are written in their field order.
  static value record(object members);
  bool isRecord() const { return record_ && isObject(); }

  bool isNull() const { return std::holds_alternative<null_t>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isNumber() const { return std::holds_alternative<number>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isArray() const { return std::holds_alternative<array>(v_); }
  bool isObject() const { return std::holds_alternative<object>(v_); }

  // Typed access; nullptr when the value is of another type.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const number* asNumber() const { return std::get_if<number>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const array* asArray() const { return std::get_if<array>(&v_); }
  const object* asObject() const { return std::get_if<object>(&v_); }
  array* asArray() { return std::get_if<array>(&v_); }
  object* asObject() { return std::get_if<object>(&v_); }

  // Object member by key (the last of duplicates); nullptr when absent or not an object.
  const value* find(std::string_view key) const;
  value* find(std::string_view key);

  // Loose reads of an object member, as device and server replies are read: a member that is
  // absent or of another type reads as empty text, false, or no number.
  std::string text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<double> num(std::string_view key) const;

  // Sets an object member, replacing every earlier member of that key (value must be an object):
  // the first one is replaced in place and the others are dropped, so a record keeps its order.
  // A value that is not an object becomes an empty object first.
  void set(std::string key, value v);

  const storage& data() const { return v_; }
  storage& data() { return v_; }

  // Structural equality: numbers compare by double value (kept text is ignored), objects as maps
  // after duplicates are resolved (the last wins), whatever their member order.
  friend bool operator==(const value& a, const value& b);

 private:
  storage v_;
  bool record_ = false;
};

// "null", "bool", "number", "string", "array" or "object", as decoding errors name them.
std::string_view typeName(const value& v);

enum class numbers { loose, exact };

// Deeper nesting than this fails parsing, so that hostile input cannot exhaust the stack of the
// recursive writer, comparison or destructor.
constexpr std::size_t maxDepth = 512;

struct parseOptions {
  // loose: numbers are doubles only, and a number beyond the double range fails (device and
  // server replies). exact: each number also keeps its source text byte for byte, 1e400 included
  // (settings files).
  numbers mode = numbers::loose;
  // When false, anything but white space after the first value fails with "trailing JSON".
  // When true, the text after the value is not looked at; parsed::end tells where it starts.
  bool allowTrailing = false;
  // Outside input (device replies): invalid UTF-8 and unpaired surrogate escapes read as
  // U+FFFD instead of failing (replaceInvalidText). Offsets in errors and parsed::end then
  // count in the repaired text. Settings files keep the strict reading.
  bool replaceInvalid = false;
};

struct parsed {
  json::value value;
  std::size_t end = 0;  // offset just past the value
};

// Reads one JSON value. Errors read "invalid JSON at offset N: ..." with the kind of fault; they
// never quote the input, which may hold credentials; parse never throws. Strings must be valid
// UTF-8 and surrogate escapes must pair up (the reader refuses what Go would have replaced by
// U+FFFD, unless replaceInvalid). A leading byte order mark is refused as Go refuses it.
result<parsed> parse(std::string_view text, parseOptions options = {});

// The text with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD, and
// every \uXXXX escape of a surrogate that is not half of a high-low pair replaced by \ufffd,
// so that a decoder shows the replacement where Go's would. Everything else stays as it is.
std::string replaceInvalidText(std::string_view text);

enum class layout { compact, indented };

// Writes a value as Go's encoding/json does: object keys in ascending byte order, each once (the
// last duplicate's value), records in member order; <, > and & escaped as \u003c \u003e \u0026,
// also U+2028 and U+2029; invalid UTF-8 bytes become \ufffd. Numbers are written as their kept
// text or in the shortest form that reads back as the same double (1.0 as 1, 1e21 as 1e+21,
// 1e-7 as 1e-7); NaN and infinities have no JSON form and are written as null. Indented output
// uses two blanks per level, "key": value, {} and [] for empty containers and has no trailing
// line feed.
std::string write(const value& v, layout form = layout::compact);
// The same, appended to out.
void writeTo(std::string& out, const value& v, layout form = layout::compact);

// Record decoding: maps object members onto fields, refusing unknown members when strict.
struct field {
  std::string_view key;  // must outlive the field; a string literal does
  // Called with each member that matches key (in source order); returns an error to refuse it.
  std::function<result<>(const value&)> assign;
};
struct recordOptions {
  bool strict = false;           // refuse members that match no field: json: unknown field "x"
  bool caseInsensitive = false;  // match keys without regard to ASCII letter case
};
// Members are taken in source order, so a later duplicate is assigned after (and over) an
// earlier one. A key matches a field exactly or, failing that and when caseInsensitive, without
// regard to ASCII case. The first failure is returned: "json: cannot unmarshal array into
// record", "json: unknown field \"x\"" or the failure of a field's assign. A null value
// leaves the record as it is, as Go's decoder does.
result<> decodeRecord(const value& v, const std::vector<field>& fields, recordOptions options = {});

// Fields for the common member types. A value of the named type is stored in target; null leaves
// target as it is; any other type fails with
// "json: cannot unmarshal <type> into field <key> of type <string|bool|number>".
field textField(std::string_view key, std::string& target);
field boolField(std::string_view key, bool& target);
field numberField(std::string_view key, double& target);
// Stores any value, null included.
field valueField(std::string_view key, value& target);

}  // namespace quorvex::json
