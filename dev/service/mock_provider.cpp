/*
 * Builds a mock model answer from a request path, its body and the current control. providerAnswer
 * picks the shape by path and hands it a providerRequest; the shape returns a reply made of head
 * pieces, a counted run and tail pieces. Run pieces are computed from their index when asked for,
 * so a long answer costs no more memory than a short one. For sized answers the length is worked
 * out beforehand, so deltaText::total must agree exactly with what deltaText::at produces.
 */
#include "dev/service/mock_provider.h"

#include <array>

namespace quorvex::service {
namespace {

constexpr std::array<std::string_view, 5> words = {"Hello", " from", " the", " emulated",
                                                   " provider."};

std::size_t sizeOf(const std::vector<std::string>& pieces) {
  std::size_t n = 0;
  for (const std::string& p : pieces) n += p.size();
  return n;
}

// A body that is not JSON is not refused: parsed keeps its default value and is read the same way.
// A delta count of 0 or less selects defaultDeltas.
providerRequest requestOf(std::string_view body, const providerControl& control) {
  providerRequest r;
  json::value parsed;
  if (auto p = json::parse(body)) parsed = std::move(p->value);
  r.model = parsed.text("model").empty() ? "emulator-model" : parsed.text("model");
  r.stream = parsed.flag("stream");
  r.bodyBytes = body.size();
  r.text.count = control.deltas > 0 ? std::size_t(control.deltas) : std::size_t(defaultDeltas);
  r.text.bytes = control.deltaBytes;
  return r;
}

std::string_view errorOfStatus(int status) {
  switch (status) {
    case 403:
      return "forbidden";
    case 429:
      return "rate_limited";
    default:
      return status >= 500 ? "provider_error" : "invalid_request";
  }
}

}  // namespace

std::string deltaText::at(std::size_t i) const {
  // The words repeat in a cycle of 5, so delta 6 is " from" again.
  if (bytes == 0) return std::string(words[i % words.size()]);
  // One letter fills the whole delta and moves on with each index: with 3 bytes, delta 27 is
  // "bbb", since 27 % 26 is 1.
  return std::string(bytes, char('a' + i % 26));
}

// Computes the size without making the text. The built-in words add up to 33 bytes, so 7 deltas
// give one cycle of 33 plus 5 + 5 for the first two words, 43 in all.
std::size_t deltaText::total() const {
  if (bytes != 0) return count * bytes;
  std::size_t cycle = 0, rest = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    cycle += words[i].size();
    if (i < count % words.size()) rest += words[i].size();
  }
  return count / words.size() * cycle + rest;
}

std::string deltaText::whole() const {
  std::string out;
  out.reserve(total());
  for (std::size_t i = 0; i < count; ++i) out += at(i);
  return out;
}

// Maps one running index onto the three parts. With 2 head pieces and 3 runs, indexes 2 to 4 call
// run(0) to run(2) and index 5 is the first tail piece. An index past the end throws from tail.at.
std::string providerReply::piece(std::size_t i) const {
  if (i < head.size()) return head[i];
  i -= head.size();
  if (i < runs) return run(i);
  return tail.at(i - runs);
}

// Meaningful only for sized answers, because streamAnswer leaves runBytes at 0.
std::size_t providerReply::length() const { return sizeOf(head) + runBytes + sizeOf(tail); }

std::string sseEvent(std::string_view name, const json::value& data) {
  std::string out;
  if (!name.empty()) out = "event: " + std::string(name) + "\n";
  return out + "data: " + json::write(data) + "\n\n";
}

providerReply jsonAnswer(int status, const json::value& body) {
  return {.status = status, .contentType = "application/json", .head = {json::write(body)}};
}

// The body must contain textMarker. The deltas go between the halves without JSON escaping, which
// works because they consist only of letters, spaces and a full stop; new delta text with quotes
// or backslashes would break the document.
providerReply jsonAroundText(const json::value& body, const deltaText& text) {
  std::string written = json::write(body);
  std::size_t at = written.find(textMarker);
  return {.contentType = "application/json",
          .head = {written.substr(0, at)},
          .runs = text.count,
          .run = [text](std::size_t i) { return text.at(i); },
          .runBytes = text.total(),
          .tail = {written.substr(at + textMarker.size())}};
}

providerReply streamAnswer(std::vector<std::string> head, std::size_t deltas,
                           std::function<std::string(std::size_t)> delta,
                           std::vector<std::string> tail) {
  return {.contentType = "text/event-stream",
          .head = std::move(head),
          .runs = deltas,
          .run = std::move(delta),
          .tail = std::move(tail)};
}

// One token per 4 bytes plus 1, so it is never zero: 400 bytes give 101 and an empty body gives 1.
std::size_t inputTokens(const providerRequest& r) { return r.bodyBytes / 4 + 1; }

providerReply providerAnswer(std::string_view path, std::string_view body,
                             const providerControl& control) {
  struct shape {
    std::string_view path;
    providerReply (*answer)(const providerRequest&);
  };
  static constexpr shape shapes[] = {
      {"/v1/messages", anthropicMessage},
      {"/v1/messages/count_tokens", anthropicCountTokens},
      {"/v1/responses", openaiResponse},
      {"/v1/responses/compact", openaiResponse},
      {"/v1/chat/completions", openaiChatCompletion},
  };
  for (const shape& s : shapes) {
    // Paths are compared whole, so "/v1/messages/" with a trailing slash gets the 404 below.
    if (s.path == path) return s.answer(requestOf(body, control));
  }
  return errorAnswer(404, "unknown_path");
}

providerReply errorAnswer(int status, std::string_view error) {
  std::string_view text = error.empty() ? errorOfStatus(status) : error;
  return jsonAnswer(status, json::object{{"error", std::string(text)}});
}

}  // namespace quorvex::service
