// The usage reader (host/runtime/usage_reader.h) over a reply cut into pieces, against a reading
// of the whole reply written out here: for a stream, the EventSource parser over the whole text
// and json::parse over each event's data; for a body, json::parse over all of it. The option
// byte picks the content type (bit 0) and, for a stream, the held limit (bits 1 to 3); the next
// byte seeds the piece sizes; the rest is the reply.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "host/common/json.h"
#include "host/runtime/usage_reader.h"

namespace quorvex::fuzz {
namespace {

using runtime::tokenUsage;

std::optional<long long> countOf(const json::value* v) {
  const json::number* n = v ? v->asNumber() : nullptr;
  if (!n) return std::nullopt;
  const std::string& t = n->text;
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  constexpr std::string_view most = "9223372036854775807";
  if (t.size() > most.size() || (t.size() == most.size() && t > most)) return std::nullopt;
  long long out = 0;
  for (char c : t) out = out * 10 + (c - '0');
  return out;
}

void countsFrom(const json::value* usage, tokenUsage& counts) {
  if (!usage || !usage->isObject()) return;
  if (auto n = countOf(usage->find("input_tokens"))) counts.input = n;
  if (auto n = countOf(usage->find("output_tokens"))) counts.output = n;
}

json::parseOptions exact() {
  json::parseOptions o;
  o.mode = json::numbers::exact;
  return o;
}

tokenUsage bodyCounts(std::string_view body) {
  tokenUsage counts;
  auto parsed = json::parse(body, exact());
  if (parsed && parsed->value.isObject()) countsFrom(parsed->value.find("usage"), counts);
  return counts;
}

// Where each event of interest keeps its usage: under this member, or at the top ("").
struct kind {
  std::string_view type;
  std::string_view holder;
};
constexpr std::array kinds = {
    kind{"message_start", "message"},       kind{"message_delta", ""},
    kind{"response.completed", "response"}, kind{"response.incomplete", "response"},
    kind{"response.failed", "response"},
};
const kind* kindOf(std::string_view type) {
  for (const kind& k : kinds) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

struct pendingEvent {
  std::string type;
  bool otherName = false;  // an event line named a type of no interest
  std::string data;        // each data line with its line feed
};

void dispatched(const pendingEvent& e, std::size_t limit, tokenUsage& counts) {
  if (e.data.empty() || e.otherName || e.data.size() > limit) return;
  auto parsed = json::parse(std::string_view(e.data).substr(0, e.data.size() - 1), exact());
  if (!parsed || !parsed->value.isObject()) return;
  const json::value* type = parsed->value.find("type");
  if (!type || !type->asString()) return;
  if (!e.type.empty() && e.type != *type->asString()) return;
  const kind* k = kindOf(*type->asString());
  if (!k) return;
  const json::value* holder = k->holder.empty() ? &parsed->value : parsed->value.find(k->holder);
  countsFrom(holder ? holder->find("usage") : nullptr, counts);
}

tokenUsage streamCounts(std::string_view text, std::size_t limit) {
  tokenUsage counts;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  pendingEvent e;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) break;  // a line that never ended is not read
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    if (line.empty()) {
      dispatched(e, limit, counts);
      e = {};
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
      e.type = value;
      if (!value.empty() && !kindOf(value)) e.otherName = true;
    } else if (field == "data") {
      e.data += value;
      e.data += '\n';
    }
  }
  return counts;
}

std::string text(const tokenUsage& u) {
  auto one = [](const std::optional<long long>& n) { return n ? std::to_string(*n) : "-"; };
  return "in " + one(u.input) + ", out " + one(u.output);
}

constexpr std::array<std::size_t, 8> limits = {
    runtime::usageReader::maxHeldBytes, 1, 8, 32, 64, 128, 256, 1024};

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  input in(data, size);
  const std::uint8_t option = in.byte();
  std::uint8_t seed = in.byte();
  const std::string_view reply = in.rest();
  const bool stream = (option & 1) == 0;
  // A body's usage is never cut by the limit here: the reading of the whole has no limit.
  const std::size_t limit = stream ? limits[(option >> 1) & 7]
                                   : std::max(runtime::usageReader::maxHeldBytes, reply.size());

  runtime::usageReader reader(stream ? "text/event-stream" : "application/json", limit);
  // Piece sizes from 0 (an empty piece) to 1 + seed % 64, in a sequence the seed starts.
  const std::size_t largest = 1 + seed % 64;
  for (std::size_t at = 0; at < reply.size();) {
    seed = static_cast<std::uint8_t>(seed * 37 + 11);
    const std::size_t n = seed % (largest + 1);
    reader.feed(reply.substr(at, n));
    at += n;
    require(reader.heldBytes() <= limit + runtime::usageReader::heldOverhead,
            "the reader holds no more than its limit", std::to_string(reader.heldBytes()));
  }
  const tokenUsage want = stream ? streamCounts(reply, limit) : bodyCounts(reply);
  require(reader.usage() == want, "the pieces give the counts of the whole reply",
          "pieces: " + text(reader.usage()) + "; whole: " + text(want));
  return 0;
}
