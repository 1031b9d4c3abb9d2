// The JSON value type with its reader and writer. The writer owns the output form: keys in byte
// order, <, > and & escaped as \u003c \u003e \u0026, shortest round-trip numbers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  value(number n) : v_(std::move(n)) {}
  value(std::string s) : v_(std::move(s)) {}
  value(std::string_view s) : v_(std::string(s)) {}
  value(const char* s) : v_(std::string(s)) {}
  value(array a) : v_(std::move(a)) {}
  value(object o) : v_(std::move(o)) {}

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

  // Sets an object member, replacing every earlier member of that key (value must be an object).
  void set(std::string key, value v);

  const storage& data() const { return v_; }
  storage& data() { return v_; }

  // Structural equality; numbers compare by value, object members as written (see equal()).
  friend bool operator==(const value& a, const value& b);

 private:
  storage v_;
};

enum class numbers { loose, exact };

struct parseOptions {
  numbers mode = numbers::loose;
  // When false, anything but white space after the first value fails with "trailing JSON".
  bool allowTrailing = false;
};

struct parsed {
  json::value value;
  std::size_t end = 0;  // offset just past the value
};

// Reads one JSON value. Errors name the offset and, where it helps, the offending text.
result<parsed> parse(std::string_view text, parseOptions options = {});

enum class layout { compact, indented };

// Writes a value: object keys in ascending byte order, each once; <, > and & escaped; numbers
// as their kept text or in the shortest form that reads back as the same double (1.0 as 1).
// Indented output uses two blanks per level and has no trailing line feed.
std::string write(const value& v, layout form = layout::compact);

// Record decoding: maps object members onto fields, refusing unknown members when strict.
struct field {
  std::string_view key;
  // Called with each member that matches key (in source order); returns an error to refuse it.
  std::function<result<>(const value&)> assign;
};
struct recordOptions {
  bool strict = false;           // refuse members that match no field: json: unknown field "x"
  bool caseInsensitive = false;  // match keys without regard to ASCII letter case
};
result<> decodeRecord(const value& v, const std::vector<field>& fields, recordOptions options);

}  // namespace quorvex::json
