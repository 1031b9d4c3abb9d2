// The OpenAI Responses and Chat Completions shapes of the mock provider.
#include <chrono>

#include "dev/service/mock_provider.h"

namespace quorvex::service {
namespace {

// A completed response repeats the whole text only up to this size, so that a long stream stays
// made on demand.
constexpr std::size_t fullTextLimit = 64 * 1024;

long long secondsNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

json::value outputMessage(std::string text) {
  json::value part = json::object{
      {"annotations", json::array{}}, {"text", std::move(text)}, {"type", "output_text"}};
  return json::object{{"content", json::array{std::move(part)}},
                      {"id", "msg_emulator"},
                      {"role", "assistant"},
                      {"status", "completed"},
                      {"type", "message"}};
}

// Used for the opening event, the closing event and the unstreamed answer alike, so the usage
// figures are the same in each, even while the status is still "in_progress".
json::value response(const providerRequest& r, std::string_view status, json::array output) {
  std::size_t in = inputTokens(r);
  json::value usage = json::object{
      {"input_tokens", in}, {"output_tokens", r.text.count}, {"total_tokens", in + r.text.count}};
  return json::object{
      {"created_at", secondsNow()}, {"id", "resp_emulator"},       {"model", r.model},
      {"object", "response"},       {"output", std::move(output)}, {"status", std::string(status)},
      {"usage", std::move(usage)}};
}

// The sequence number must rise by one from event to event. The opening event has 0, delta i has i
// + 1 and the closing event has the delta count plus 1: with 3 deltas, 0, then 1 to 3, then 4.
std::string responseEvent(std::string_view type, std::size_t sequence, json::object members) {
  members.emplace_back("sequence_number", sequence);
  members.emplace_back("type", std::string(type));
  return sseEvent(type, json::value(std::move(members)));
}

// The item id and both indexes point at the message built by outputMessage, the only item in the
// output, so they must change together with it.
std::string outputTextDelta(const deltaText& text, std::size_t i) {
  return responseEvent("response.output_text.delta", i + 1,
                       {{"content_index", 0},
                        {"delta", text.at(i)},
                        {"item_id", "msg_emulator"},
                        {"output_index", 0}});
}

// A null finish means that more chunks follow; only the last one carries a reason. The caller
// passes created in, so that it can be the same in each chunk of an answer.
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
  json::array output;
  // The size is checked with total before whole builds anything, so a huge text is never
  // assembled. With deltas of 1024 bytes, 64 of them make exactly 65536 and are repeated, while 65
  // leave the output empty and a client has to collect the text from the deltas.
  if (r.text.total() <= fullTextLimit) output.push_back(outputMessage(r.text.whole()));
  // The head and tail events are written out here, before any delta is made; only the deltas wait
  // until they are asked for. The lambda takes its own copy of the text settings because it
  // outlives this call.
  return streamAnswer(
      {responseEvent("response.created", 0, {{"response", response(r, "in_progress", {})}})},
      r.text.count, [text = r.text](std::size_t i) { return outputTextDelta(text, i); },
      {responseEvent("response.completed", r.text.count + 1,
                     {{"response", response(r, "completed", std::move(output))}})});
}

providerReply openaiChatCompletion(const providerRequest& r) {
  // Read once, so that the chunks of a stream share one creation time even if writing them takes
  // many seconds.
  long long created = secondsNow();
  if (!r.stream) {
    std::size_t in = inputTokens(r);
    // The marker is replaced by the deltas' text when jsonAroundText splits the written answer.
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
  // The first chunk carries the role with empty content, and the later ones add only content.
  json::value first = json::object{{"content", ""}, {"role", "assistant"}};
  return streamAnswer(
      {sseEvent("", chunk(r, created, std::move(first), json::value()))}, r.text.count,
      [r, created](std::size_t i) {
        // The chunks have no event name, so each is just a data line and a blank line. The lambda
        // holds a copy of the whole request, because the model name is needed in each chunk as
        // well as the text. After the deltas comes a chunk with an empty delta and "stop", then
        // the [DONE] line, which is not JSON and so is written by hand.
        return sseEvent("",
                        chunk(r, created, json::object{{"content", r.text.at(i)}}, json::value()));
      },
      {sseEvent("", chunk(r, created, json::object{}, "stop")), "data: [DONE]\n\n"});
}

}  // namespace quorvex::service
