// The Anthropic Messages shapes of the mock provider.
#include "dev/service/mock_provider.h"

namespace quorvex::service {
namespace {

// The output count is passed in because it differs by use: the opening event of a stream reports
// 1, while a whole message reports the number of deltas.
json::value usage(const providerRequest& r, std::size_t output) {
  return json::object{{"input_tokens", inputTokens(r)}, {"output_tokens", output}};
}

json::value message(const providerRequest& r, json::array content, json::value stopReason,
                    std::size_t output) {
  return json::object{{"content", std::move(content)},
                      {"id", "msg_emulator"},
                      {"model", r.model},
                      {"role", "assistant"},
                      {"stop_reason", std::move(stopReason)},
                      {"stop_sequence", json::value()},
                      {"type", "message"},
                      {"usage", usage(r, output)}};
}

// Appends the type to the data as well as naming the SSE event by it, so the two cannot differ.
// Callers therefore leave "type" out of members.
std::string event(std::string_view type, json::object members) {
  members.emplace_back("type", std::string(type));
  return sseEvent(type, json::value(std::move(members)));
}

// Index 0 is the one content block that the stream opens and closes around its deltas, so the
// three must keep the same index.
std::string textDelta(const deltaText& text, std::size_t i) {
  json::value delta = json::object{{"text", text.at(i)}, {"type", "text_delta"}};
  return event("content_block_delta", {{"delta", std::move(delta)}, {"index", 0}});
}

}  // namespace

providerReply anthropicMessage(const providerRequest& r) {
  if (!r.stream) {
    // The marker only holds the place of the text: jsonAroundText cuts the written JSON there and
    // the deltas are produced between the two halves.
    json::array content{json::object{{"text", std::string(textMarker)}, {"type", "text"}}};
    return jsonAroundText(message(r, std::move(content), "end_turn", r.text.count), r.text);
  }
  json::value block = json::object{{"text", ""}, {"type", "text"}};
  json::value stop = json::object{{"stop_reason", "end_turn"}, {"stop_sequence", json::value()}};
  // The order is the protocol's: the message opens, its block opens, the deltas follow, then the
  // block and the message close. With 3 deltas that makes 2 + 3 + 3 = 8 pieces. The lambda copies
  // r.text because it runs while the answer is being written, when r may be gone.
  return streamAnswer(
      {event("message_start", {{"message", message(r, {}, json::value(), 1)}}),
       event("content_block_start", {{"content_block", std::move(block)}, {"index", 0}})},
      r.text.count, [text = r.text](std::size_t i) { return textDelta(text, i); },
      {event("content_block_stop", {{"index", 0}}),
       event("message_delta", {{"delta", std::move(stop)},
                               {"usage", json::object{{"output_tokens", r.text.count}}}}),
       event("message_stop", {})});
}

// Answers with plain JSON even if the request has "stream" set, since r.stream is not looked at
// here.
providerReply anthropicCountTokens(const providerRequest& r) {
  return jsonAnswer(200, json::object{{"input_tokens", inputTokens(r)}});
}

}  // namespace quorvex::service
