// The usage reader over the replies of both providers, cut into pieces anywhere.
#include "host/runtime/usage_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::runtime {
namespace {

// An absent count prints as "-", so it can't be mistaken for a count of zero: {nullopt, 7} gives
// "in -, out 7". The failure messages below are all built from this text.
std::string usageText(const tokenUsage& u) {
  auto count = [](const std::optional<long long>& n) {
    return n ? std::to_string(*n) : std::string("-");
  };
  return "in " + count(u.input) + ", out " + count(u.output);
}

}  // namespace

// GoogleTest finds this overload by argument-dependent lookup, which looks in tokenUsage's own
// namespace and not in the unnamed one inside it. That is why the unnamed namespace is closed
// before this line and opened again after it. In there, a failed EXPECT_EQ on a tokenUsage would
// not print the counts in this form.
void PrintTo(const tokenUsage& u, std::ostream* os) { *os << usageText(u); }

namespace {

// Both constants view string literals, which live as long as the program, so a usageCase can keep
// a view of them.
constexpr std::string_view eventStream = "text/event-stream";
constexpr std::string_view jsonType = "application/json";

// An Anthropic Messages stream as its documentation shows one.
constexpr std::string_view messagesStream =
    "event: message_start\n"
    "data: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1nZdL29xx5MUA1yADyHTEsnR8uuvGzszyY\","
    "\"type\":\"message\",\"role\":\"assistant\",\"content\":[],\"model\":\"claude-sonnet-4-5\","
    "\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":25,"
    "\"cache_creation_input_tokens\":0,\"cache_read_input_tokens\":0,\"output_tokens\":1}}}\n"
    "\n"
    "event: content_block_start\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\","
    "\"text\":\"\"}}\n"
    "\n"
    "event: ping\n"
    "data: {\"type\": \"ping\"}\n"
    "\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"Hello\"}}\n"
    "\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"! Gr\xC3\xBC\xC3\x9F\x65 \xE2\x9C\x93 \xF0\x9F\x99\x82\"}}\n"
    "\n"
    "event: content_block_stop\n"
    "data: {\"type\":\"content_block_stop\",\"index\":0}\n"
    "\n"
    "event: message_delta\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\","
    "\"stop_sequence\":null},\"usage\":{\"output_tokens\":15}}\n"
    "\n"
    "event: message_stop\n"
    "data: {\"type\":\"message_stop\"}\n"
    "\n";

// An OpenAI Responses stream as its documentation shows one.
constexpr std::string_view responsesStream =
    "event: response.created\n"
    "data: {\"type\":\"response.created\",\"sequence_number\":0,\"response\":{"
    "\"id\":\"resp_67c9fdcecf488190bdd9a0409de3a1ec07b8b0ad4e5eb654\",\"object\":\"response\","
    "\"created_at\":1741290958,\"status\":\"in_progress\",\"error\":null,"
    "\"incomplete_details\":null,\"instructions\":\"You are a helpful assistant.\","
    "\"max_output_tokens\":null,\"model\":\"gpt-4.1-2025-04-14\",\"output\":[],"
    "\"parallel_tool_calls\":true,\"previous_response_id\":null,"
    "\"reasoning\":{\"effort\":null,\"summary\":null},\"store\":true,\"temperature\":1.0,"
    "\"text\":{\"format\":{\"type\":\"text\"}},\"tool_choice\":\"auto\",\"tools\":[],"
    "\"top_p\":1.0,\"truncation\":\"disabled\",\"usage\":null,\"user\":null,\"metadata\":{}}}\n"
    "\n"
    "event: response.in_progress\n"
    "data: {\"type\":\"response.in_progress\",\"sequence_number\":1,\"response\":{"
    "\"id\":\"resp_67c9fdcecf488190bdd9a0409de3a1ec07b8b0ad4e5eb654\",\"object\":\"response\","
    "\"status\":\"in_progress\",\"usage\":null}}\n"
    "\n"
    "event: response.output_item.added\n"
    "data: {\"type\":\"response.output_item.added\",\"sequence_number\":2,\"output_index\":0,"
    "\"item\":{\"id\":\"msg_67c9fdcf37fc8190ba82116e33fb28c507b8b0ad4e5eb654\","
    "\"type\":\"message\",\"status\":\"in_progress\",\"role\":\"assistant\",\"content\":[]}}\n"
    "\n"
    "event: response.content_part.added\n"
    "data: {\"type\":\"response.content_part.added\",\"sequence_number\":3,"
    "\"item_id\":\"msg_67c9fdcf37fc8190ba82116e33fb28c507b8b0ad4e5eb654\",\"output_index\":0,"
    "\"content_index\":0,\"part\":{\"type\":\"output_text\",\"text\":\"\",\"annotations\":[]}}\n"
    "\n"
    "event: response.output_text.delta\n"
    "data: {\"type\":\"response.output_text.delta\",\"sequence_number\":4,"
    "\"item_id\":\"msg_67c9fdcf37fc8190ba82116e33fb28c507b8b0ad4e5eb654\",\"output_index\":0,"
    "\"content_index\":0,\"delta\":\"Hi\"}\n"
    "\n"
    "event: response.output_text.delta\n"
    "data: {\"type\":\"response.output_text.delta\",\"sequence_number\":5,"
    "\"item_id\":\"msg_67c9fdcf37fc8190ba82116e33fb28c507b8b0ad4e5eb654\",\"output_index\":0,"
    "\"content_index\":0,\"delta\":\" there \xE2\x9C\x93\"}\n"
    "\n"
    "event: response.output_text.done\n"
    "data: {\"type\":\"response.output_text.done\",\"sequence_number\":6,"
    "\"item_id\":\"msg_67c9fdcf37fc8190ba82116e33fb28c507b8b0ad4e5eb654\",\"output_index\":0,"
    "\"content_index\":0,\"text\":\"Hi there \xE2\x9C\x93\"}\n"
    "\n"
    "event: response.completed\n"
    "data: {\"type\":\"response.completed\",\"sequence_number\":7,\"response\":{"
    "\"id\":\"resp_67c9fdcecf488190bdd9a0409de3a1ec07b8b0ad4e5eb654\",\"object\":\"response\","
    "\"created_at\":1741290958,\"status\":\"completed\",\"error\":null,"
    "\"incomplete_details\":null,\"model\":\"gpt-4.1-2025-04-14\",\"output\":[{"
    "\"id\":\"msg_67c9fdcf37fc8190ba82116e33fb28c507b8b0ad4e5eb654\",\"type\":\"message\","
    "\"status\":\"completed\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\","
    "\"text\":\"Hi there \xE2\x9C\x93\",\"annotations\":[]}]}],\"temperature\":1.0,"
    "\"usage\":{\"input_tokens\":37,\"input_tokens_details\":{\"cached_tokens\":0},"
    "\"output_tokens\":11,\"output_tokens_details\":{\"reasoning_tokens\":0},"
    "\"total_tokens\":48},\"user\":null,\"metadata\":{}}}\n"
    "\n";

// Replies that were not streamed.
constexpr std::string_view messageBody =
    "{\"id\":\"msg_01XFDUDYJgAACzvnptvVoYEL\",\"type\":\"message\",\"role\":\"assistant\","
    "\"content\":[{\"type\":\"text\",\"text\":\"Hi! My name is Claude. Gr\xC3\xBC\xC3\x9F\x65 "
    "\\u00fc \\ud83d\\ude42 \\\"quoted\\\"\\n\"}],\"model\":\"claude-sonnet-4-5\","
    "\"stop_reason\":\"end_turn\",\"stop_sequence\":null,\"usage\":{\"input_tokens\":2095,"
    "\"cache_creation_input_tokens\":0,\"cache_read_input_tokens\":0,\"output_tokens\":503}}";

// Here "usage" is not the last member and white space follows the object, so the reader has to go
// on checking after it has seen the counts. The value of "top_p" puts a sign, a fraction and a
// signed exponent into one number.
constexpr std::string_view responseBody =
    "{\n"
    "  \"id\": \"resp_67ccd2bed1ec8190b14f964abc0542670bb6a6b452d3795b\",\n"
    "  \"object\": \"response\",\n"
    "  \"created_at\": 1741476542,\n"
    "  \"status\": \"completed\",\n"
    "  \"error\": null,\n"
    "  \"model\": \"gpt-4.1-2025-04-14\",\n"
    "  \"output\": [\n"
    "    {\n"
    "      \"type\": \"message\",\n"
    "      \"id\": \"msg_67ccd2bf17f0819081ff3bb2cf6508e60bb6a6b452d3795b\",\n"
    "      \"status\": \"completed\",\n"
    "      \"role\": \"assistant\",\n"
    "      \"content\": [\n"
    "        {\"type\": \"output_text\", \"text\": \"In a peaceful grove \xE2\x9C\x93\", "
    "\"annotations\": []}\n"
    "      ]\n"
    "    }\n"
    "  ],\n"
    "  \"parallel_tool_calls\": true,\n"
    "  \"temperature\": 1.0,\n"
    "  \"top_p\": -0.5e+3,\n"
    "  \"usage\": {\n"
    "    \"input_tokens\": 36,\n"
    "    \"input_tokens_details\": {\"cached_tokens\": 0},\n"
    "    \"output_tokens\": 87,\n"
    "    \"output_tokens_details\": {\"reasoning_tokens\": 0},\n"
    "    \"total_tokens\": 123\n"
    "  },\n"
    "  \"user\": null,\n"
    "  \"metadata\": {}\n"
    "}\n";

// from must not be empty: find would then match at each position it is given and the loop would
// never end.
std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again. Turning "\n" into "\r\n" needs this: a search from the same place would find
  // the new "\n" and add "\r" without end.
  for (std::size_t at = out.find(from); at != std::string::npos;
       at = out.find(from, at + to.size())) {
    out.replace(at, from.size(), to);
  }
  return out;
}

// The whole size is reserved first, so the million short lines of the large-reply test are
// appended without growing the string again and again.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The text up to (not including) the first occurrence of mark.
std::string_view textBefore(std::string_view text, std::string_view mark) {
  // If mark does not occur, find returns npos and substr gives the whole text. The result is a
  // view into text, so the characters behind it must outlive it.
  return text.substr(0, text.find(mark));
}

// One event of a stream, ended by its empty line.
std::string streamEvent(std::string_view type, std::string_view data) {
  // An empty type leaves out the event: line, which makes an unnamed event. data must hold no line
  // end: only its first line would get the "data: " prefix, and the rest would be read as fields
  // of their own. The size limit counts data.size() + 1 bytes for such an event.
  std::string out;
  if (!type.empty()) out += "event: " + std::string(type) + "\n";
  return out + "data: " + std::string(data) + "\n\n";
}

// Each call builds a reader of its own, so nothing carries over from one way of cutting to the
// next. The pieces are views, and the reply they point into must live until the call returns.
tokenUsage readPieces(std::string_view contentType, const std::vector<std::string_view>& pieces,
                      std::size_t limit) {
  // The limit goes in here, which lets the size tests run the same cuts under a bound of a few
  // dozen bytes.
  usageReader reader(contentType, limit);
  for (std::string_view p : pieces) reader.feed(p);
  return reader.usage();
}

// The reply fed whole, in two pieces cut at each byte, and a byte at a time: the first way whose
// counts differ from want, or nothing when every way gives them.
std::string splitMismatch(std::string_view contentType, std::string_view reply,
                          const tokenUsage& want, std::size_t limit = usageReader::maxHeldBytes) {
  // The outcome is only compared here. A way that fails is read a second time to get the text for
  // the message, which is cheap because it happens at most once per call.
  auto differs = [&](const std::vector<std::string_view>& pieces) {
    return readPieces(contentType, pieces, limit) != want;
  };
  // The uncut reply comes first, so a plain reading mistake is reported as "whole" and not as some
  // cut. A "cut at" message therefore means that the same bytes were read correctly in one piece.
  if (differs({reply})) {
    return "whole: " + usageText(readPieces(contentType, {reply}, limit));
  }
  // The range includes both ends, so n bytes give n + 1 cuts; the first and the last pair the
  // whole reply with an empty piece, which must change nothing. Each cut reads the whole reply
  // again, so the time grows with the square of its length. Replies of a megabyte go through
  // readBounded instead.
  for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
    std::vector<std::string_view> two = {reply.substr(0, cut), reply.substr(cut)};
    if (differs(two)) {
      // The number is the length of the first piece, so the failure can be repeated by feeding
      // that many bytes and then the rest.
      return "cut at " + std::to_string(cut) + ": " +
             usageText(readPieces(contentType, two, limit));
    }
  }
  // Two pieces put only one boundary into the reply. Single bytes put one everywhere, so a
  // three-byte character such as E2 9C 93 is spread over three calls, and so is each escape and
  // field name. An empty reply gives no pieces here, so the reader is asked without having been
  // fed.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < reply.size(); ++i) bytes.push_back(reply.substr(i, 1));
  if (differs(bytes))
    return "a byte at a time: " + usageText(readPieces(contentType, bytes, limit));
  // An empty result stands for success: the callers compare with "", and on a failure GoogleTest
  // prints the text that names the way of cutting.
  return "";
}

// reply owns its text because many cases build it from temporaries. name and contentType only
// point, so they must refer to literals or constants that outlive the case.
struct usageCase {
  const char* name;
  std::string_view contentType;
  std::string reply;
  tokenUsage want;
};

// The cases run under the default size limit. EXPECT_EQ does not stop the test, so one failing
// case leaves the later ones to run, and the trace tells which case a message belongs to.
void expectEverySplit(const std::vector<usageCase>& cases) {
  for (const usageCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitMismatch(c.contentType, c.reply, c.want), "") << "want " << usageText(c.want);
  }
}

TEST(usageReader, RealRepliesOfBothProvidersHoweverCut) {
  // Its counts, 472 and 89, differ from the 25 and 1 of the start event. If the reader took this
  // event without the empty line that ends it, the result would be {472, 89} and not the expected
  // {25, 1}.
  const std::string messageDelta =
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},)"
      R"("usage":{"input_tokens":472,"cache_creation_input_tokens":0,)"
      R"("cache_read_input_tokens":0,"output_tokens":89}})";
  // This holds everything before the completion event, and completed holds that event itself;
  // joined, they give the stream back. Keeping them apart lets the cases rename the last event
  // alone.
  const std::string responsesEnd(textBefore(responsesStream, "event: response.completed"));
  // Replacing "response.completed" in this part changes the event: line and the data's "type"
  // together. Both have to change, because an event whose name and data disagree gives no counts.
  const std::string completed(responsesStream.substr(responsesEnd.size()));
  // The expected {} means that both counts are absent. The stream without usage still carries its
  // numbers, but under types the reader does not know. As JSON, a stream already fails at its
  // first letter; as a stream, a JSON body is one line whose field name is unknown. The type with
  // capitals and a blank before the semicolon must still match, while application/x-ndjson must
  // not pass for JSON.
  expectEverySplit({
      {"a Messages stream", eventStream, std::string(messagesStream), {25, 15}},
      {"a Messages stream whose delta repeats the input count",
       eventStream,
       replacedAll(messagesStream, R"("usage":{"output_tokens":15})",
                   R"("usage":{"input_tokens":472,"cache_creation_input_tokens":0,)"
                   R"("cache_read_input_tokens":0,"output_tokens":89})"),
       {472, 89}},
      {"a Messages stream cut off before its delta",
       eventStream,
       std::string(textBefore(messagesStream, "event: message_delta")),
       {25, 1}},
      {"a Messages stream whose last event has no empty line after it",
       eventStream,
       std::string(textBefore(messagesStream, "event: message_delta")) +
           "event: message_delta\ndata: " + messageDelta + "\n",
       {25, 1}},
      {"a Responses stream", eventStream, std::string(responsesStream), {37, 11}},
      {"a Responses stream cut short by the output limit",
       eventStream,
       responsesEnd + replacedAll(completed, "response.completed", "response.incomplete"),
       {37, 11}},
      {"a Responses stream that failed",
       eventStream,
       responsesEnd + replacedAll(completed, "response.completed", "response.failed"),
       {37, 11}},
      {"a Responses stream ended before its completion", eventStream, responsesEnd, {}},
      {"a Messages reply", jsonType, std::string(messageBody), {2095, 503}},
      {"a Responses reply, indented", jsonType, std::string(responseBody), {36, 87}},
      {"a content type with parameters and capitals",
       "Text/Event-Stream ; charset=utf-8",
       std::string(messagesStream),
       {25, 15}},
      {"a JSON type with parameters",
       "application/json; charset=utf-8",
       std::string(messageBody),
       {2095, 503}},
      {"a stream under another type", "text/plain", std::string(messagesStream), {}},
      {"a body under another type", "application/x-ndjson", std::string(messageBody), {}},
      {"a stream sent as JSON", jsonType, std::string(responsesStream), {}},
      {"a body sent as a stream", eventStream, std::string(messageBody), {}},
      {"a stream without usage",
       eventStream,
       replacedAll(replacedAll(messagesStream, "message_start", "message_begin"), "message_delta",
                   "message_change"),
       {}},
  });
}

TEST(usageReader, LinesEndInLFCROrCRLF) {
  // Two data lines of one event make one JSON text only when joined at a single line end.
  const std::string twoLines =
      "event: message_delta\n"
      "data: {\"type\":\"message_delta\",\n"
      "data: \"usage\":{\"output_tokens\":7}}\n"
      "\n";
  // The cases are collected in a vector because the loop adds the same three replies for both line
  // ends, and the mixed ones follow.
  std::vector<usageCase> cases;
  for (std::string_view end : {"\r\n", "\r"}) {
    // The flag only picks the case's name, so that a failure tells which line end it came from.
    const bool cr = end == "\r";
    // The JSON in these streams holds no raw line feed, so replacing each "\n" changes line ends
    // alone and the counts stay the same.
    cases.push_back({cr ? "a Messages stream in CR" : "a Messages stream in CRLF",
                     eventStream,
                     replacedAll(messagesStream, "\n", end),
                     {25, 15}});
    cases.push_back({cr ? "a Responses stream in CR" : "a Responses stream in CRLF",
                     eventStream,
                     replacedAll(responsesStream, "\n", end),
                     {37, 11}});
    // If CR LF counted as two line ends, an empty line would follow the first data line. The event
    // would end there with half a JSON object, and the 7 would be lost.
    cases.push_back({cr ? "two data lines in CR" : "two data lines in CRLF",
                     eventStream,
                     replacedAll(twoLines, "\n", end),
                     {std::nullopt, 7}});
  }
  cases.push_back({"two data lines in LF", eventStream, twoLines, {std::nullopt, 7}});
  // Traced: CR LF ends the event: line, CR the first data line, LF the second, and the last CR LF
  // is the empty line that ends the event. The reader therefore can't settle on one kind of line
  // end for a whole reply.
  cases.push_back({"line ends of every kind in one event",
                   eventStream,
                   "event: message_delta\r\ndata: {\"type\":\"message_delta\",\r"
                   "data: \"usage\":{\"output_tokens\":7}}\n\r\n",
                   {std::nullopt, 7}});
  // LF CR is two line ends, so the event ends early and its data is cut in two.
  cases.push_back({"LF then CR is not one line end",
                   eventStream,
                   "event: message_delta\ndata: {\"type\":\"message_delta\",\n\r"
                   "data: \"usage\":{\"output_tokens\":7}}\n\n",
                   {}});
  // CR CR LF: a line end, an empty line (the event's end), then an LF that is another one.
  cases.push_back(
      {"CR CR LF ends the event once",
       eventStream,
       "event: message_start\r\r\n" +
           streamEvent("message_delta", R"({"type":"message_delta","usage":{"output_tokens":3}})"),
       {std::nullopt, 3}});
  // One of the cuts falls between a CR and its LF. The reader must remember across two calls that
  // the last byte was a CR, or the LF that opens the next piece would count as an empty line and
  // end the event early.
  expectEverySplit(cases);
}

TEST(usageReader, EventsAreReadAsEventSourceReadsThem) {
  // It gives no input count, so an input count in a result can only come from an earlier event.
  const std::string delta = R"({"type":"message_delta","usage":{"output_tokens":7}})";
  // The values tell which events were read: {5, 1} is this one alone, {absent, 7} the delta alone,
  // and {5, 7} this one followed by the delta.
  const std::string start =
      R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":1}}})";
  const tokenUsage seven{std::nullopt, 7};
  // These are the three bytes of U+FEFF in UTF-8. Only one mark at the very start of the reply is
  // dropped; anywhere else its bytes become part of the field name, so the data: line behind it is
  // not recognised.
  const std::string bom = "\xEF\xBB\xBF";
  // With two blanks after "event:", one stays in the name, which then matches nothing. An event
  // once named ping stays ruled out even if a later event: line names message_delta or clears the
  // name. Among repeated members the last wins, even an empty "usage". In the half mark, the
  // literal is split before "data" because a \x escape takes all hex digits that follow, and d and
  // a are two.
  expectEverySplit({
      {"no blank after the colon", eventStream, "event:message_delta\ndata:" + delta + "\n\n",
       seven},
      {"only one blank after the colon is dropped",
       eventStream,
       "event:  message_delta\ndata: " + delta + "\n\n",
       {}},
      {"comments, ids and retries between fields", eventStream,
       ": keep-alive\nid: 41\nevent: message_delta\nretry: 3000\n:\ndata: " + delta + "\n\n",
       seven},
      {"an unnamed event named by its data", eventStream, streamEvent("", delta), seven},
      {"an unnamed event of another type",
       eventStream,
       streamEvent("", R"({"type":"content_block_delta","usage":{"output_tokens":7}})"),
       {}},
      {"an event named otherwise than its data", eventStream, streamEvent("ping", delta), {}},
      {"data that names another event", eventStream, streamEvent("message_start", delta), {}},
      {"an event named for usage whose data is of another type",
       eventStream,
       streamEvent("message_delta",
                   R"({"type":"content_block_delta","usage":{"output_tokens":7}})"),
       {}},
      {"an event renamed to another type",
       eventStream,
       "event: message_delta\nevent: ping\ndata: " + delta + "\n\n",
       {}},
      {"an event once named another type",
       eventStream,
       "event: ping\ndata: " + delta + "\nevent: message_delta\n\n",
       {}},
      {"an event line without a colon clears the name",
       eventStream,
       "event: ping\nevent\ndata: " + delta + "\n\n",
       {}},
      {"an empty event name leaves the data to name it", eventStream,
       "event:\ndata: " + delta + "\n\n", seven},
      {"a data line without a colon is an empty line of data", eventStream,
       "event: message_delta\ndata: {\"type\":\"message_delta\",\ndata\n"
       "data:\"usage\":{\"output_tokens\":7}}\n\n",
       seven},
      {"field names are case-sensitive", eventStream, "Data: " + delta + "\n\n", {}},
      {"an event without data",
       eventStream,
       "event: message_delta\n\n" + streamEvent("", start),
       {5, 1}},
      {"the data line of the next event", eventStream,
       "event: message_delta\n\ndata: " + delta + "\n\n", seven},
      {"a byte order mark at the start", eventStream, bom + "data: " + delta + "\n\n", seven},
      {"a second byte order mark", eventStream, bom + bom + "data: " + delta + "\n\n", {}},
      {"a byte order mark later on",
       eventStream,
       streamEvent("", start) + bom + "data: " + delta + "\n\n",
       {5, 1}},
      {"half a byte order mark",
       eventStream,
       "\xEF\xBB"
       "data: " +
           delta + "\n\n",
       {}},
      {"a later event replaces a count",
       eventStream,
       streamEvent("message_start", start) + streamEvent("message_delta", delta),
       {5, 7}},
      {"a later count that is not one leaves the earlier",
       eventStream,
       streamEvent("message_start", start) +
           streamEvent(
               "message_delta",
               R"({"type":"message_delta","usage":{"input_tokens":"5","output_tokens":-2}})"),
       {5, 1}},
      {"usage outside the message of a start",
       eventStream,
       streamEvent("message_start", R"({"type":"message_start","usage":{"input_tokens":5}})"),
       {}},
      {"usage inside the delta of a delta",
       eventStream,
       streamEvent("message_delta",
                   R"({"type":"message_delta","delta":{"usage":{"output_tokens":7}}})"),
       {}},
      {"usage outside the response of a completion",
       eventStream,
       streamEvent("response.completed",
                   R"({"type":"response.completed","usage":{"input_tokens":5}})"),
       {}},
      {"a repeated member: the last one counts",
       eventStream,
       streamEvent("message_delta",
                   R"({"type":"message_delta","usage":{"output_tokens":7},"usage":{}})"),
       {}},
      {"a type that is not a string",
       eventStream,
       streamEvent("", R"({"type":["message_delta"],"usage":{"output_tokens":7}})"),
       {}},
      {"a type in other letters",
       eventStream,
       streamEvent("", R"({"TYPE":"message_delta","usage":{"output_tokens":7}})"),
       {}},
  });
}

TEST(usageReader, CountsAreIntegersFromZeroTo64Bits) {
  const struct {
    // The text goes into the JSON as it stands, so a string value brings its own quotes.
    std::string_view written;
    // The largest count is 2^63 - 1, and one more gives no count; it is neither wrapped nor
    // clamped. 10^20 lies past 2^64 as well, so an unsigned 64-bit sum would wrap there too. A
    // double would turn 12345678901234567 into 12345678901234568. "-0" is zero in value but gives
    // none because of its sign.
    std::optional<long long> want;
  } counts[] = {
      {"0", 0},
      {"15", 15},
      {"12345678901234567", 12345678901234567},  // past 2^53: not read through a double
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"\"12\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"n\":1}", std::nullopt},
  };
  std::vector<usageCase> cases;
  for (const auto& c : counts) {
    // The same text stands for both members, so one table row checks the input and the output
    // count alike.
    const std::string usage = "{\"input_tokens\":" + std::string(c.written) +
                              ",\"output_tokens\":" + std::string(c.written) + "}";
    const tokenUsage want{c.want, c.want};
    // Each row adds exactly two cases, the stream and then the body. The index arithmetic in the
    // loop below relies on that.
    cases.push_back(
        {"a stream", eventStream,
         streamEvent("message_delta", "{\"type\":\"message_delta\",\"usage\":" + usage + "}"),
         want});
    cases.push_back({"a body", jsonType, "{\"id\":\"msg\",\"usage\":" + usage + "}", want});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Cases 2k and 2k + 1 come from row k: case 5 is the body of row 2, written 12345678901234567.
    // Another case per row would need another divisor here, or the trace would name the wrong
    // number.
    SCOPED_TRACE(counts[i / 2].written);
    expectEverySplit({cases[i]});
  }
}

TEST(usageReader, ABodyCountsOnlyWhenItIsOneJSONObject) {
  // before becomes the value of "content", which stands ahead of "usage"; body("1") is
  // {"content":1,"usage":{"input_tokens":3,"output_tokens":4}}. after goes in front of the closing
  // brace, so further members have to bring their own comma. A malformed before thus shows that a
  // well-formed "usage" behind an error no longer counts.
  auto body = [](std::string_view before, std::string_view after = "") {
    return "{\"content\":" + std::string(before) +
           ",\"usage\":{\"input_tokens\":3,\"output_tokens\":4}" + std::string(after) + "}";
  };
  const tokenUsage both{3, 4};
  // "usage" stands before the nested part here, so its counts have gone by when the depth is
  // reached. A body that is too deep must still give none.
  std::string deep = "{\"usage\":{\"input_tokens\":3,\"output_tokens\":4},\"nested\":";
  // The body's object and 511 arrays: json::maxDepth levels, as many as the JSON reader takes.
  std::string deepest = deep + std::string(511, '[') + std::string(511, ']') + "}";
  // One object and 512 arrays make 513 levels, one more than the reader takes. The brackets do
  // match, so depth is the only reason to refuse it.
  std::string tooDeep = deep + std::string(512, '[') + std::string(512, ']') + "}";
  // A repeated "usage" replaces the whole value: {5, absent} shows that the first one's output of
  // 4 is not kept. The byte cases sit on the edges of UTF-8: ED 9F BF is U+D7FF, the last before
  // the surrogates, and ED A0 80 would be the first of them; F4 8F BF BF is U+10FFFF, and F4 90 80
  // 80 is one past it. Names are compared after their escapes are decoded, by letter case and over
  // their whole length.
  expectEverySplit({
      {"white space around", jsonType, " \t\r\n" + body("1") + "\n\n ", both},
      {"anything after the object", jsonType, body("1") + "x", {}},
      {"a second object after it", jsonType, body("1") + body("1"), {}},
      {"cut off", jsonType, body("1").substr(0, body("1").size() - 1), {}},
      {"an array", jsonType, "[" + body("1") + "]", {}},
      {"a byte order mark", jsonType, "\xEF\xBB\xBF" + body("1"), {}},
      {"usage inside another member",
       jsonType,
       R"({"message":{"usage":{"input_tokens":3,"output_tokens":4}}})",
       {}},
      {"usage repeated: the last counts",
       jsonType,
       body("1", R"(,"usage":{"input_tokens":5})"),
       {5, std::nullopt}},
      {"usage repeated with a last one that is not an object",
       jsonType,
       body("1", R"(,"usage":null)"),
       {}},
      {"usage written with escapes", jsonType,
       R"({"us\u0061g\u0065":{"input_tokens":3,"output_tokens":4}})", both},
      {"usage written in capitals",
       jsonType,
       R"({"Usage":{"input_tokens":3,"output_tokens":4}})",
       {}},
      {"a longer name", jsonType, R"({"usage ":{"input_tokens":3,"output_tokens":4}})", {}},
      {"a name of every escape", jsonType,
       R"({"\u0075\u0073\u0061\u0067\u0065":{"input_tokens":3,"output_tokens":4}})", both},
      {"usage as the only member", jsonType, R"({"usage":{"input_tokens":3,"output_tokens":4}})",
       both},
      {"usage as a number", jsonType, R"({"usage":5})", {}},
      {"characters of two, three and four bytes", jsonType,
       body("\"\xC3\xBC \xE2\x9C\x93 \xF0\x9F\x99\x82 \xF4\x8F\xBF\xBF \xED\x9F\xBF\""), both},
      {"a byte that starts no character", jsonType, body("\"\xFF\""), {}},
      {"a continuation byte alone", jsonType, body("\"\x80\""), {}},
      {"an overlong form", jsonType, body("\"\xC0\xAF\""), {}},
      {"an overlong form of three bytes", jsonType, body("\"\xE0\x9F\xBF\""), {}},
      {"a surrogate's bytes", jsonType, body("\"\xED\xA0\x80\""), {}},
      {"past U+10FFFF", jsonType, body("\"\xF4\x90\x80\x80\""), {}},
      {"a character cut short", jsonType, body("\"\xE2\x9C\""), {}},
      {"invalid bytes outside a string", jsonType, body("1 \xC3\xBC"), {}},
      {"a pair of surrogate escapes", jsonType, body(R"("\ud83d\ude42")"), both},
      {"a high surrogate escape alone", jsonType, body(R"("\ud83d")"), {}},
      {"a high surrogate escape before another", jsonType, body(R"("\ud83d\u0041")"), {}},
      {"a high surrogate escape before a character", jsonType, body(R"("\ud83dx")"), {}},
      {"a low surrogate escape alone", jsonType, body(R"("\ude42")"), {}},
      {"every simple escape", jsonType, body(R"("\" \\ \/ \b \f \n \r \t")"), both},
      {"an unknown escape", jsonType, body(R"("\x")"), {}},
      {"a short hex escape", jsonType, body(R"("\u12")"), {}},
      {"a control character in a string", jsonType, body("\"a\tb\""), {}},
      {"numbers of every form", jsonType, body("[0,-0,12,-3.25,1e5,1E+5,2e-3,0.5E-0]"), both},
      {"a leading zero", jsonType, body("01"), {}},
      {"a point without digits", jsonType, body("1."), {}},
      {"a minus alone", jsonType, body("-"), {}},
      {"an exponent without digits", jsonType, body("1e+"), {}},
      {"a plus sign", jsonType, body("+1"), {}},
      {"literals", jsonType, body("[true,false,null]"), both},
      {"a literal cut short", jsonType, body("tru"), {}},
      {"a literal run on", jsonType, body("nulll"), {}},
      {"empty containers", jsonType, body("[{},[],{\"a\":[]}]"), both},
      {"a trailing comma in an array", jsonType, body("[1,]"), {}},
      {"a trailing comma in an object", jsonType, body("1", ","), {}},
      {"a missing colon", jsonType, R"({"usage" {"input_tokens":3}})", {}},
      {"a missing comma", jsonType, R"({"a":1 "usage":{"input_tokens":3}})", {}},
      {"a mismatched bracket", jsonType, body("[1}"), {}},
      {"a name that is not a string", jsonType, R"({usage:{"input_tokens":3}})", {}},
      {"as deep as the reader goes", jsonType, deepest, both},
      {"deeper than the reader goes", jsonType, tooDeep, {}},
  });
}

TEST(usageReader, AnEventOrUsageOverTheLimitIsPassedOver) {
  // This is 52 bytes long. With the line feed the reader counts after a data line it needs a limit
  // of 53, and 52 is one too few.
  const std::string delta = R"({"type":"message_delta","usage":{"output_tokens":7}})";
  // At 81 bytes it is over a limit that just fits delta, so the case that sends both shows that
  // passing over one event leaves the next one readable.
  const std::string start =
      R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":1}}})";
  // For a body, only the value counts towards the limit, from brace to brace and with no line feed
  // added: 36 bytes fit a limit of 36 and not one of 35.
  const std::string usage = R"({"input_tokens":3,"output_tokens":4})";
  // The data in two lines, cut between two members: joined by a line feed it reads as before.
  const std::size_t cut = delta.find(',') + 1;
  // The text ends without a line end; the cases add the one that closes the second data line and
  // the empty line. Each of the two data lines adds a line feed to the count, so the 52 bytes of
  // delta now need a limit of 54.
  const std::string twoDataLines =
      "event: message_delta\ndata: " + delta.substr(0, cut) + "\ndata: " + delta.substr(cut);
  // These cases carry a limit of their own, which usageCase has no room for, so they don't go
  // through expectEverySplit.
  const struct {
    const char* name;
    std::string_view contentType;
    std::string reply;
    std::size_t limit;
    // An oversized "usage" still takes part in the rule that the last one counts. Coming second,
    // it removes the count of the smaller one before it; coming first, it is simply replaced,
    // which gives {3, absent}.
    tokenUsage want;
  } cases[] = {
      // The data with the line feed after it.
      {"data at the limit",
       eventStream,
       streamEvent("message_delta", delta),
       delta.size() + 1,
       {std::nullopt, 7}},
      {"data a byte over it", eventStream, streamEvent("message_delta", delta), delta.size(), {}},
      {"data of two lines at the limit",
       eventStream,
       twoDataLines + "\n\n",
       delta.size() + 2,
       {std::nullopt, 7}},
      {"data of two lines a byte over it",
       eventStream,
       twoDataLines + "\n\n",
       delta.size() + 1,
       {}},
      {"an event over it before one within it",
       eventStream,
       streamEvent("message_start", start) + streamEvent("message_delta", delta),
       delta.size() + 1,
       {std::nullopt, 7}},
      {"an unnamed event over it before one within it",
       eventStream,
       streamEvent("", start) + streamEvent("", delta),
       delta.size() + 1,
       {std::nullopt, 7}},
      {"a body's usage at the limit",
       jsonType,
       "{\"usage\":" + usage + ",\"id\":\"x\"}",
       usage.size(),
       {3, 4}},
      {"a body's usage a byte over it",
       jsonType,
       "{\"usage\":" + usage + ",\"id\":\"x\"}",
       usage.size() - 1,
       {}},
      {"a body's usage over it, then one within it",
       jsonType,
       "{\"usage\":" + usage + ",\"usage\":{\"input_tokens\":3}}",
       usage.size() - 1,
       {3, {}}},
      {"a body's usage within it, then one over it",
       jsonType,
       "{\"usage\":{\"input_tokens\":3},\"usage\":" + usage + "}",
       usage.size() - 1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit applies to each way of cutting, so what counts as too large must not depend on how
    // the bytes arrive.
    EXPECT_EQ(splitMismatch(c.contentType, c.reply, c.want, c.limit), "")
        << "want " << usageText(c.want);
  }
}

// Feeds the reply in pieces of the given size, checking what the reader holds after each.
tokenUsage readBounded(std::string_view contentType, std::string_view reply, std::size_t piece,
                       std::size_t* most) {
  // The default limit applies here, since the bounds in the test are worked out from maxHeldBytes.
  usageReader reader(contentType);
  *most = 0;
  // piece must be above zero or the loop would never move on. The last piece may be shorter,
  // because substr stops at the end of the reply.
  for (std::size_t at = 0; at < reply.size(); at += piece) {
    // The held bytes are asked for after each call, so small pieces show the buffers' growth in
    // finer steps than large ones.
    reader.feed(reply.substr(at, piece));
    *most = std::max(*most, reader.heldBytes());
  }
  return reader.usage();
}

TEST(usageReader, LargeRepliesAreNotHeld) {
  // This is 1,048,576 bytes, sixteen times the default limit, so a reader that held it would go
  // past any of the bounds below.
  const std::string megabyte(1 << 20, 'a');
  // The text string stays open at the end of the raw literal; the last piece closes the string,
  // the delta and the event's object. The event must be valid JSON, so that its name and type are
  // the only reason to pass over it.
  const std::string deltaEvent = streamEvent(
      "content_block_delta",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
          megabyte + "\"}}");
  const std::string delta = R"({"type":"message_delta","usage":{"output_tokens":15}})";
  // That is 65,536 + 1,024 = 66,560 bytes, the most a reader with the default limit may hold.
  const std::size_t bound = usageReader::maxHeldBytes + usageReader::heldOverhead;
  const struct {
    const char* name;
    std::string_view contentType;
    std::string reply;
    // Where an event's name rules it out, its data must not be held, so heldOverhead alone is
    // allowed; the small usage events in the same reply have to fit into it too. An unnamed event
    // can only be judged by its data, so there the full bound applies. In the event of a million
    // lines, keeping even one byte per line would go far past 1,024.
    std::size_t most;  // what the reader may hold at any time
    // An event that was too large leaves its counts absent, while the delta after it still gives
    // 15. For the body whose "usage" is too large, nothing comes later to replace it, so both stay
    // absent.
    tokenUsage want;
  } cases[] = {
      {"named deltas of a megabyte each",
       eventStream,
       std::string(textBefore(messagesStream, "event: content_block_delta")) + deltaEvent +
           deltaEvent + streamEvent("message_delta", delta),
       usageReader::heldOverhead,
       {25, 15}},
      {"a start that is over the limit",
       eventStream,
       streamEvent("message_start", R"({"type":"message_start","message":{"content":")" + megabyte +
                                        R"(","usage":{"input_tokens":25,"output_tokens":1}}})") +
           streamEvent("message_delta", delta),
       bound,
       {std::nullopt, 15}},
      {"an unnamed event of a megabyte",
       eventStream,
       streamEvent("", R"({"type":"message_start","pad":")" + megabyte + "\"}") +
           streamEvent("", delta),
       bound,
       {std::nullopt, 15}},
      {"a line of a megabyte that never ends",
       eventStream,
       "data: " + megabyte + megabyte,
       bound,
       {}},
      {"an event of a million lines",
       eventStream,
       "event: content_block_delta\n" + repeated("data: a\n", 1 << 20) + "\n" +
           streamEvent("message_delta", delta),
       usageReader::heldOverhead,
       {std::nullopt, 15}},
      {"a body of three megabytes",
       jsonType,
       R"({"content":[{"type":"text","text":")" + megabyte + megabyte + megabyte +
           R"("}],"usage":{"input_tokens":2095,"output_tokens":503}})",
       usageReader::heldOverhead,
       {2095, 503}},
      {"a body whose usage is a megabyte",
       jsonType,
       R"({"usage":{"input_tokens":2095,"output_tokens":503,"pad":")" + megabyte + "\"}}",
       bound,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is a multiple of 16384 but not of 1000 or 7, so it is reached both exactly at the
    // end of a piece and in the middle of one.
    for (std::size_t piece : {16384, 1000, 7}) {
      SCOPED_TRACE(piece);
      std::size_t most = 0;
      // This line must come before the check of most, because the call is what fills it in.
      EXPECT_EQ(readBounded(c.contentType, c.reply, piece, &most), c.want);
      EXPECT_LE(most, c.most);
    }
  }
}

TEST(usageReader, GarbageGivesNothing) {
  // The seed is fixed and the standard defines this generator's sequence, so the noise is the same
  // on each run and a failure can be repeated.
  std::mt19937 random(20270104);
  std::string noise(1 << 16, '\0');
  // The cast keeps the low eight bits of each number, so all byte values can occur, among them
  // zero, line ends and bytes that UTF-8 never uses.
  for (char& b : noise) b = static_cast<char>(random());
  std::string everyByte;
  // The counter is an int because an eight-bit one could never reach 256 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  // Unchanged, this event would give an output of 7. The cases that alter it add only a bad byte
  // or wrap it in an array, so that change alone must account for the missing count.
  const std::string delta = R"({"type":"message_delta","usage":{"output_tokens":7}})";
  const struct {
    const char* name;
    // The string owns its bytes and knows its length, which the noise needs because it can contain
    // zero bytes.
    std::string reply;
  } replies[] = {
      {"noise", noise},
      {"every byte", everyByte + everyByte},
      {"empty lines between noise", replacedAll(noise, "\x01", "\n\n")},
      {"an invalid byte in the data",
       streamEvent("message_delta",
                   replacedAll(delta, "message_delta\",", "message_delta\",\"x\":\"\xFF\","))},
      {"half a character in the data",
       streamEvent("message_delta", replacedAll(delta, "\",\"usage", "\xE2\x9C\",\"usage"))},
      {"the end marker of other streams", "data: [DONE]\n\n"},
      {"data that is no JSON", streamEvent("message_delta", "usage: output_tokens=7")},
      {"data that is a JSON text but no object", streamEvent("message_delta", "[" + delta + "]")},
      {"a body's object with its usage, but cut", R"({"usage":{"input_tokens":3})"},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.name);
    // Each reply is read under both types, so the stream cases double as malformed bodies and the
    // cut body as a stream without a known field.
    for (std::string_view type : {eventStream, jsonType}) {
      SCOPED_TRACE(type);
      // The last size is larger than the reply, so it is fed in one call; the + 1 also keeps the
      // step above zero should a reply ever be empty.
      for (std::size_t piece : {std::size_t{1}, std::size_t{5}, r.reply.size() + 1}) {
        usageReader reader(type);
        for (std::size_t at = 0; at < r.reply.size(); at += piece) {
          reader.feed(std::string_view(r.reply).substr(at, piece));
        }
        // A value-initialised tokenUsage has both counts absent, which is not the same as two
        // zeros.
        EXPECT_EQ(reader.usage(), tokenUsage{});
      }
    }
  }
}

TEST(usageReader, AMovedReaderGoesOn) {
  // The first part ends after the message_start and content_block_start events, so counts of 25
  // and 1 have already been read when the reader is moved.
  const std::string_view half = textBefore(messagesStream, "event: ping");
  for (std::string_view type : {eventStream, jsonType}) {
    SCOPED_TRACE(type);
    const std::string_view reply = type == jsonType ? messageBody : messagesStream;
    // The three extra bytes are the "eve" of the next line, so an unfinished field name has to
    // move along with the counts. In the JSON body, 200 bytes end before "usage", so there the
    // state of the half-checked body has to move.
    const std::string_view first = reply.substr(0, type == jsonType ? 200 : half.size() + 3);
    usageReader reader(type);
    reader.feed(first);
    usageReader moved(std::move(reader));
    // Feeding goes on exactly where the first part stopped. A byte lost or read twice would break
    // the line or the JSON that was under way.
    moved.feed(reply.substr(first.size()));
    const tokenUsage want = type == jsonType ? tokenUsage{2095, 503} : tokenUsage{25, 15};
    // The stream's output of 15 comes from an event read after the move and its input of 25 from
    // one read before it, so the result needs both the carried counts and a reader that still
    // works.
    EXPECT_EQ(moved.usage(), want);
  }
}

}  // namespace
}  // namespace quorvex::runtime
