// The one-pass scan of a body's top-level members (json_scan.h), against a full reading of the
// same bytes: it accepts exactly what the reader accepts as one object of valid UTF-8 (with the
// reader's repair of unpaired surrogate escapes, which RFC 8259 allows), finds the same members
// with the same values, and never reads past the body (AddressSanitizer sees the input's end).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "host/common/json.h"
#include "host/common/json_scan.h"

namespace quorvex::fuzz {
namespace {

// Written here apart from the library's, so that the two readings share no code.
bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1 && c == 0xE0) lo = 0xA0;
      if (k == 1 && c == 0xED) hi = 0x9F;
      if (k == 1 && c == 0xF0) lo = 0x90;
      if (k == 1 && c == 0xF4) hi = 0x8F;
      if (b < lo || b > hi) return false;
    }
    i += n;
  }
  return true;
}

bool foldsTo(std::string_view name, std::string_view to) {
  if (name.size() != to.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
    if (c != to[i]) return false;
  }
  return true;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto scanned = json::scanTopLevel(body, "model");
  auto read = json::parse(body, {.mode = json::numbers::exact, .replaceInvalid = true});
  // The reader stops at a depth of its own; the scan has none, so there only the scan speaks.
  if (!read && read.error().text().find("nesting deeper than") != std::string::npos) return 0;
  const bool object = read && read->value.isObject() && validUTF8(body);
  require(scanned.has_value() == object, "the scan accepts what the reader accepts as an object",
          scanned ? "scan accepted" : "scan refused");
  if (!object) return 0;
  std::vector<const json::member*> members;
  for (const json::member& m : *read->value.asObject()) {
    if (foldsTo(m.first, "model")) members.push_back(&m);
  }
  require(members.size() == scanned->size(), "the same members fold to the name");
  for (std::size_t i = 0; i < members.size(); ++i) {
    const json::scannedMember& s = (*scanned)[i];
    const json::value& v = members[i]->second;
    require(s.name == members[i]->first, "the same name, decoded", s.name);
    if (s.text) {
      require(v.isString() && *v.asString() == *s.text, "the same text", *s.text);
    } else {
      // No text: no string, or one with an escape that named half a pair (repaired by the reader).
      require(!v.isString() || v.asString()->find(replacement) != std::string::npos,
              "a string has its text");
    }
  }
  return 0;
}
