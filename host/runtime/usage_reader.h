// The tokens a provider's reply says a relayed request took in and gave out, read from the reply's
// pieces as the relay passes them on, so that the console can show them per request. The reply
// is never held: a reader keeps at most one event's data (a stream) or the body's "usage" value
// (one JSON body), up to a bound, and gives up on what is larger.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvex::runtime {

struct tokenUsage {
  std::optional<long long> input;   // usage.input_tokens
  std::optional<long long> output;  // usage.output_tokens
  bool operator==(const tokenUsage&) const = default;
};

// The content type picks the reading; any other type is passed over and gives no counts.
//   text/event-stream: server-sent events, as the Anthropic Messages and OpenAI Responses
//     streams send them. Counts come from message_start (message.usage), message_delta (usage),
//     response.completed, response.incomplete and response.failed (response.usage); a later event
//     replaces a count an earlier one gave. An event is read only when each of its event: lines
//     (if any) and its data's "type" name one of those; others are passed over line by line
//     without being held. An event whose data (with the line feed after each data line) exceeds
//     the bound, one cut off by the reply's end, and one whose data is not a JSON object of valid
//     UTF-8 give nothing; the events after them are still read.
//   application/json: one object whose top-level "usage" (the last one, if repeated) gives the
//     counts, once the whole body has been read as JSON; a body that then goes on with anything
//     but white space gives none. The body is checked in one pass as it arrives and only the
//     "usage" value is held (up to the bound): a reply of several megabytes costs no more memory
//     than a short one, and its usage comes last, after the content.
// A count is a JSON integer written without fraction or exponent, from 0 to 2^63 - 1; a member of
// another type or value gives no count. No input is an error.
class usageReader {
 public:
  static constexpr std::size_t maxHeldBytes = 64 * 1024;
  // What a reader holds beside that: an event's name, a field's name, a member's name and the
  // nesting of a JSON body (up to json::maxDepth), with the allocator's rounding.
  static constexpr std::size_t heldOverhead = 1024;

  explicit usageReader(std::string_view contentType, std::size_t heldLimit = maxHeldBytes);
  ~usageReader();
  // A reader moved from may only be assigned to or destroyed.
  usageReader(usageReader&&) noexcept;
  usageReader& operator=(usageReader&&) noexcept;

  // The reply's next bytes, split anywhere (inside a line, a character or a line break).
  void feed(std::string_view piece);

  // What the bytes so far say.
  tokenUsage usage() const;
  std::optional<long long> inputTokens() const { return usage().input; }
  std::optional<long long> outputTokens() const { return usage().output; }

  // Bytes of the buffers the reader holds now: never more than heldLimit + heldOverhead.
  std::size_t heldBytes() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace quorvex::runtime
