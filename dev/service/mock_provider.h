// The mock model provider's answers by path, made of pieces that are produced only when they are
// written, so that an answer of any length is never held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/service/provider.h"
#include "host/common/json.h"

namespace quorvex::service {

// The text of an answer's deltas.
struct deltaText {
  std::size_t count = defaultDeltas;
  std::size_t bytes = 0;  // of each delta; 0 = the built-in words in turn

  std::string at(std::size_t i) const;
  std::size_t total() const;  // bytes of all deltas together
  std::string whole() const;
};

// What an answer is made from, read from the tool's request body.
struct providerRequest {
  std::string model;  // the body's "model", or a name of ours
  bool stream = false;
  std::size_t bodyBytes = 0;
  deltaText text;
};

// An answer: the head pieces, then `runs` pieces made by run(i), then the tail pieces.
struct providerReply {
  int status = 200;
  std::string contentType{};  // a "text/event-stream" answer is written chunked, others sized
  std::vector<std::string> head{};
  std::size_t runs = 0;
  std::function<std::string(std::size_t)> run{};
  std::size_t runBytes = 0;  // of all runs together, for a sized answer's length
  std::vector<std::string> tail{};

  bool streamed() const { return contentType == "text/event-stream"; }
  std::size_t pieces() const { return head.size() + runs + tail.size(); }
  std::string piece(std::size_t i) const;
  std::size_t length() const;
};

// The answer of the provider at path ("/v1/messages", ...) to a request body; 404 for a path
// that no provider serves.
providerReply providerAnswer(std::string_view path, std::string_view body,
                             const providerControl& control);
// {"error": error} with status; a text of the status's when error is empty.
providerReply errorAnswer(int status, std::string_view error);

// Helpers of the shapes below.
// "event: <name>\n" (left out for an empty name), then "data: <data>\n\n".
std::string sseEvent(std::string_view name, const json::value& data);
// A JSON answer written whole.
providerReply jsonAnswer(int status, const json::value& body);
// A JSON answer whose one text member is textMarker: the deltas' text takes its place, written
// delta by delta.
providerReply jsonAroundText(const json::value& body, const deltaText& text);
inline constexpr std::string_view textMarker = "@@delta-text@@";
// A stream: the head events, one event per delta made by delta(i), then the tail events.
providerReply streamAnswer(std::vector<std::string> head, std::size_t deltas,
                           std::function<std::string(std::size_t)> delta,
                           std::vector<std::string> tail);
// A rough token count of a request body.
std::size_t inputTokens(const providerRequest& r);

// The shapes, one per path.
providerReply anthropicMessage(const providerRequest& r);      // /v1/messages
providerReply anthropicCountTokens(const providerRequest& r);  // /v1/messages/count_tokens
providerReply openaiResponse(const providerRequest& r);        // /v1/responses(/compact)
providerReply openaiChatCompletion(const providerRequest& r);  // /v1/chat/completions

}  // namespace quorvex::service
