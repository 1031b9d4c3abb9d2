// Record decoding: object members onto fields, with Go's rules for case, duplicates and null.
#include <cstdio>

#include "host/common/json.h"

namespace quorvex::json {
namespace {

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, have to be identical.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An exact match is preferred over a case-insensitive one, as in Go.
const field* match(const std::vector<field>& fields, std::string_view key, bool caseInsensitive) {
  for (const field& f : fields) {
    if (f.key == key) return &f;
  }
  if (!caseInsensitive) return nullptr;
  // Among fields that differ only in case the first in the list wins, so the order of fields
  // decides where KEY goes when both Key and key exist.
  for (const field& f : fields) {
    if (equalFold(f.key, key)) return &f;
  }
  return nullptr;
}

// The key in double quotes, with quotes, backslashes and control bytes escaped (like Go's %q).
std::string quotedKey(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control bytes; they are
  // copied as they are.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out.append(buf);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::unexpected<error> typeError(const value& v, std::string_view key, std::string_view type) {
  return fail("json: cannot unmarshal " + std::string(typeName(v)) + " into field " +
              std::string(key) + " of type " + std::string(type));
}

// A field that stores values of one alternative T and leaves its target as it is on null.
template <class T>
field typedField(std::string_view key, T& target, std::string_view type) {
  // The field holds a reference to target and views of key and type, so all three must outlive it.
  return {key, [key, &target, type](const value& v) -> result<> {
            if (v.isNull()) return {};
            if (const T* x = std::get_if<T>(&v.data())) {
              target = *x;
              return {};
            }
            return typeError(v, key, type);
          }};
}

}  // namespace

// Writes fields as it goes: when a later member fails, the earlier ones have already been stored.
result<> decodeRecord(const value& v, const std::vector<field>& fields, recordOptions options) {
  if (v.isNull()) return {};
  const object* o = v.asObject();
  if (o == nullptr) {
    return fail("json: cannot unmarshal " + std::string(typeName(v)) + " into record");
  }
  // Walking in source order makes a later duplicate overwrite an earlier one. A later null does
  // not undo it for text, bool and number fields: "id":"a" followed by "id":null leaves a.
  for (const auto& [key, member] : *o) {
    const field* f = match(fields, key, options.caseInsensitive);
    if (f == nullptr) {
      if (options.strict) return fail("json: unknown field " + quotedKey(key));
      continue;
    }
    if (auto r = f->assign(member); !r) return r;
  }
  return {};
}

field textField(std::string_view key, std::string& target) {
  return typedField(key, target, "string");
}

field boolField(std::string_view key, bool& target) { return typedField(key, target, "bool"); }

// Separate from typedField because the stored alternative is number while the target is a double.
// Only the value is copied; a text kept by exact mode is dropped.
field numberField(std::string_view key, double& target) {
  return {key, [key, &target](const value& v) -> result<> {
            if (v.isNull()) return {};
            if (const number* n = v.asNumber()) {
              target = n->value;
              return {};
            }
            return typeError(v, key, "number");
          }};
}

// Takes any type and so cannot fail. Null is stored here too, where the other fields skip it.
field valueField(std::string_view key, value& target) {
  return {key, [&target](const value& v) -> result<> {
            target = v;
            return {};
          }};
}

}  // namespace quorvex::json
