// The JSON reader in both number modes, with and without repair and trailing text, and the
// writer: whatever is read writes back, compact and indented, to text that reads as the same
// tree, and the compact form is a fixed point of read and write.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "host/common/json.h"

namespace quorvex::fuzz {
namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// Errors name an offset inside the text read, or the trailing text; an exception that escaped
// nlohmann's reader means the number scanner and nlohmann disagree.
void checkError(const std::string& text, std::size_t readSize) {
  constexpr std::string_view atOffset = "invalid JSON at offset ";
  if (text == "trailing JSON") return;
  require(text.starts_with(atOffset), "parse errors name an offset", text);
  std::size_t offset = std::stoul(text.substr(atOffset.size()));
  require(offset <= readSize, "the error offset lies within the text", text);
}

void checkRoundTrip(const json::value& v, json::numbers mode) {
  const std::string compact = json::write(v);
  auto again = json::parse(compact, {.mode = mode});
  require(again.has_value(), "the compact form reads back", compact);
  require(again->value == v, "the compact form reads as the same tree", compact);
  require(json::write(again->value) == compact, "the compact form is a fixed point", compact);

  const std::string indented = json::write(v, json::layout::indented);
  auto fromIndented = json::parse(indented, {.mode = mode});
  require(fromIndented.has_value(), "the indented form reads back", indented);
  require(fromIndented->value == v, "the indented form reads as the same tree", indented);
}

void checkRepair(std::string_view text) {
  const std::string repaired = json::replaceInvalidText(text);
  require(json::replaceInvalidText(repaired) == repaired, "repair is idempotent", repaired);
}

}  // namespace
}  // namespace quorvex::fuzz

// Input: one byte of options (bit 0 exact numbers, bit 1 trailing text allowed, bit 2 repair),
// then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string_view text = in.rest();
  const json::parseOptions options{
      .mode = (flags & 1) != 0 ? json::numbers::exact : json::numbers::loose,
      .allowTrailing = (flags & 2) != 0,
      .replaceInvalid = (flags & 4) != 0,
  };
  // Offsets and the end count in the repaired text when repair is asked for.
  const std::string read =
      options.replaceInvalid ? json::replaceInvalidText(text) : std::string(text);
  checkRepair(text);

  auto parsed = json::parse(text, options);
  if (!parsed) {
    checkError(parsed.error().text(), read.size());
    return 0;
  }
  require(parsed->end <= read.size(), "the value ends within the text");
  if (!options.allowTrailing) {
    require(blank(std::string_view(read).substr(parsed->end)), "only blanks follow the value");
  }
  // The value alone, cut where the reader said it ends, reads as the same tree.
  auto alone = json::parse(std::string_view(read).substr(0, parsed->end), {.mode = options.mode});
  require(alone.has_value() && alone->value == parsed->value, "the value ends where it is said to");

  checkRoundTrip(parsed->value, options.mode);
  return 0;
}
