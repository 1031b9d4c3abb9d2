// The OpenAI Responses and Chat Completions shapes of the mock provider.
#include <chrono>

#include "dev/service/mock_provider.h"

namespace quorvex::service {
namespace {

// A completed response repeats the whole text only up to this size, so that a long stream stays
// made on demand.
constexpr std::size_t fullTextLimit = 64 * 1024;

// Unix time in whole seconds, the unit of the created_at and created members; any fraction is cut
// off.
long long secondsNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// One text part of a message. The callers give it the full text, textMarker for a sized answer, or
// an empty text for the event that opens the part.
json::value textPart(std::string text) {
  return json::object{
      {"annotations", json::array{}}, {"text", std::move(text)}, {"type", "output_text"}};
}

// The stream announces this item as "in_progress" with no content and repeats it as "completed"
// once the deltas are out. The id is the constant that each delta's item_id names, so the two must
// stay equal.
json::value messageItem(std::string_view status, json::array content) {
  return json::object{{"content", std::move(content)},
                      {"id", "msg_emulator"},
                      {"role", "assistant"},
                      {"status", std::string(status)},
                      {"type", "message"}};
}

// A finished item with one text part, so its text is found at content[0].text.
json::value outputMessage(std::string text) {
  return messageItem("completed", {textPart(std::move(text))});
}

// The usage counts one output token per delta, whatever its size: 10 input tokens and 5 deltas
// give a total of 15. The same usage stands in the "in_progress" response, before a delta is
// written.
json::value response(const providerRequest& r, std::string_view status, json::array output) {
  std::size_t in = inputTokens(r);
  json::value usage = json::object{
      {"input_tokens", in}, {"output_tokens", r.text.count}, {"total_tokens", in + r.text.count}};
  return json::object{
      {"created_at", secondsNow()}, {"id", "resp_emulator"},       {"model", r.model},
      {"object", "response"},       {"output", std::move(output)}, {"status", std::string(status)},
      {"usage", std::move(usage)}};
}

// The type goes out twice, as the event's name and as the "type" member of its data. The caller
// gives the sequence number, which must match the event's place in the stream.
std::string responseEvent(std::string_view type, std::size_t sequence, json::object members) {
  members.emplace_back("sequence_number", sequence);
  members.emplace_back("type", std::string(type));
  return sseEvent(type, json::value(std::move(members)));
}

// Events before the first delta: the response, its message item and the item's text part, as
// the Responses API streams them (Codex shows no text that arrives outside an item).
constexpr std::size_t eventsBeforeDeltas = 3;

// Delta i follows the three opening events, so i = 0 has sequence number 3 and the last of five
// deltas has 7.
std::string outputTextDelta(const deltaText& text, std::size_t i) {
  return responseEvent("response.output_text.delta", i + eventsBeforeDeltas,
                       {{"content_index", 0},
                        {"delta", text.at(i)},
                        {"item_id", "msg_emulator"},
                        {"output_index", 0}});
}

// A null finish marks a chunk with more to follow; the closing chunk gives "stop" with an empty
// delta. The caller passes created in, so that the chunks of one answer agree on it.
json::value chunk(const providerRequest& r, long long created, json::value delta,
                  json::value finish) {
  json::value choice =
      json::object{{"delta", std::move(delta)}, {"finish_reason", std::move(finish)}, {"index", 0}};
  return json::object{{"choices", json::array{std::move(choice)}},
                      {"created", created},
                      {"id", "chatcmpl-emulator"},
                      {"model", r.model},
                      {"object", "chat.completion.chunk"}};
}

}  // namespace

providerReply openaiResponse(const providerRequest& r) {
  if (!r.stream) {
    return jsonAroundText(response(r, "completed", {outputMessage(std::string(textMarker))}),
                          r.text);
  }
  // Text of up to 65536 bytes is repeated in the closing events. One byte more and whole stays
  // empty: the done events then carry an empty text, and the completed response has an empty
  // output array.
  const std::string whole = r.text.total() <= fullTextLimit ? r.text.whole() : std::string();
  json::array output;
  if (r.text.total() <= fullTextLimit) output.push_back(outputMessage(whole));
  // The sequence number of the first closing event: with 5 deltas it is 8, and response.completed,
  // three later, has 11.
  const std::size_t done = r.text.count + eventsBeforeDeltas;
  json::object where = {{"item_id", "msg_emulator"}, {"output_index", 0}};
  // Members for the events that concern the text part. It works on a copy of where, so each call
  // starts from the same members.
  auto at = [&](json::object more) {
    json::object m = where;
    m.emplace_back("content_index", 0);
    m.insert(m.end(), more.begin(), more.end());
    return m;
  };
  // The head and tail events are built here, before a byte is written, while the deltas are made
  // on request. Their function therefore holds its own copy of the text settings and does not
  // depend on r still being there.
  return streamAnswer(
      {responseEvent("response.created", 0, {{"response", response(r, "in_progress", {})}}),
       responseEvent("response.output_item.added", 1,
                     {{"item", messageItem("in_progress", {})}, {"output_index", 0}}),
       responseEvent("response.content_part.added", 2, at({{"part", textPart("")}}))},
      r.text.count, [text = r.text](std::size_t i) { return outputTextDelta(text, i); },
      {responseEvent("response.output_text.done", done, at({{"text", whole}})),
       responseEvent("response.content_part.done", done + 1, at({{"part", textPart(whole)}})),
       responseEvent("response.output_item.done", done + 2,
                     {{"item", outputMessage(whole)}, {"output_index", 0}}),
       responseEvent("response.completed", done + 3,
                     {{"response", response(r, "completed", std::move(output))}})});
}

providerReply openaiChatCompletion(const providerRequest& r) {
  // Read once, so that the chunks made later carry the same time as the first.
  long long created = secondsNow();
  if (!r.stream) {
    std::size_t in = inputTokens(r);
    json::value message = json::object{{"content", std::string(textMarker)}, {"role", "assistant"}};
    json::value choice =
        json::object{{"finish_reason", "stop"}, {"index", 0}, {"message", std::move(message)}};
    json::value usage = json::object{{"completion_tokens", r.text.count},
                                     {"prompt_tokens", in},
                                     {"total_tokens", in + r.text.count}};
    return jsonAroundText(json::object{{"choices", json::array{std::move(choice)}},
                                       {"created", created},
                                       {"id", "chatcmpl-emulator"},
                                       {"model", r.model},
                                       {"object", "chat.completion"},
                                       {"usage", std::move(usage)}},
                          r.text);
  }
  json::value first = json::object{{"content", ""}, {"role", "assistant"}};
  // The opening chunk gives the role, and the last piece is plain text because [DONE] is not JSON.
  // Five deltas make 1 + 5 + 2 = 8 pieces. The delta function copies r, as it runs while the
  // answer is being written.
  return streamAnswer(
      {sseEvent("", chunk(r, created, std::move(first), json::value()))}, r.text.count,
      [r, created](std::size_t i) {
        return sseEvent("",
                        chunk(r, created, json::object{{"content", r.text.at(i)}}, json::value()));
      },
      {sseEvent("", chunk(r, created, json::object{}, "stop")), "data: [DONE]\n\n"});
}

}  // namespace quorvex::service
