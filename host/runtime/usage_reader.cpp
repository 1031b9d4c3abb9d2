#include "host/runtime/usage_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "host/common/encoding.h"
#include "host/common/json.h"
#include "host/common/json_scan.h"
#include "host/http/content_type.h"

namespace quorvex::runtime {
namespace {

// Appends more unless s would then be longer than limit. s grows to at most limit itself: an
// append's doubling could take it past.
bool appendWithin(std::string& s, std::string_view more, std::size_t limit) {
  if (s.size() > limit || more.size() > limit - s.size()) return false;
  const std::size_t needed = s.size() + more.size();
  if (needed > s.capacity()) {
    std::string grown;
    grown.reserve(std::min(limit, std::max(needed, 2 * s.capacity())));
    grown.append(s);
    s.swap(grown);
  }
  s.append(more);
  return true;
}

// A token count: an integer without fraction or exponent, read from its source text (the
// reader's exact mode keeps it) so that counts beyond 2^53 stay exact.
std::optional<long long> tokenCount(const json::value* v) {
  const json::number* n = v ? v->asNumber() : nullptr;
  if (!n || n->text.empty() || n->text.front() == '-') return std::nullopt;
  long long count = 0;
  const char* end = n->text.data() + n->text.size();
  auto [stop, fault] = std::from_chars(n->text.data(), end, count);
  if (fault != std::errc{} || stop != end) return std::nullopt;
  return count;
}

// A usage object's counts over the ones known so far; what is not a count leaves them.
void takeUsage(const json::value* usage, tokenUsage& counts) {
  if (!usage || !usage->isObject()) return;
  if (auto n = tokenCount(usage->find("input_tokens"))) counts.input = n;
  if (auto n = tokenCount(usage->find("output_tokens"))) counts.output = n;
}

json::parseOptions exactNumbers() {
  json::parseOptions options;
  options.mode = json::numbers::exact;
  return options;
}

// Where an event of a stream keeps its usage.
enum class usagePlace : std::uint8_t { message, top, response };
struct usageEvent {
  std::string_view type;
  usagePlace place;
};
constexpr std::array usageEvents = {
    usageEvent{"message_start", usagePlace::message},
    usageEvent{"message_delta", usagePlace::top},
    usageEvent{"response.completed", usagePlace::response},
    usageEvent{"response.incomplete", usagePlace::response},
    usageEvent{"response.failed", usagePlace::response},
};
const usageEvent* usageEventOfType(std::string_view type) {
  for (const usageEvent& e : usageEvents) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

bool jsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool jsonDigit(char c) { return c >= '0' && c <= '9'; }
// A string byte that needs no further look: printable ASCII other than the quote and backslash.
bool plainStringByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
}

}  // namespace

// The two readings. Named, not file-local, as members of usageReader::state hold them.
namespace usageReading {

// Server-sent events, line by line as the WHATWG EventSource parser reads them. Only the field
// being read, the event's type and the data of an event that may give counts are kept.
class eventStream {
 public:
  explicit eventStream(std::size_t limit) : limit_(limit) {}

  void feed(std::string_view piece, tokenUsage& counts) {
    // One leading byte order mark is dropped, however the pieces cut it.
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (!pastBOM_) {
      while (!piece.empty() && bomSeen_ < bom.size() && piece.front() == bom[bomSeen_]) {
        ++bomSeen_;
        piece.remove_prefix(1);
      }
      if (bomSeen_ == bom.size()) {
        pastBOM_ = true;
      } else if (!piece.empty()) {
        pastBOM_ = true;
        lines(bom.substr(0, bomSeen_), counts);
      } else {
        return;
      }
    }
    lines(piece, counts);
  }

  std::size_t held() const { return field_.capacity() + type_.capacity() + data_.capacity(); }

 private:
  // Longer names are of no field or event read here.
  static constexpr std::size_t fieldLimit = 8;
  static constexpr std::size_t typeLimit = 32;

  enum class sink : std::uint8_t { none, data, event };

  void lines(std::string_view s, tokenUsage& counts) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (afterCR_) {
        // A CR ended the last line; an LF right after it belongs to that line end.
        afterCR_ = false;
        if (s[i] == '\n') {
          ++i;
          continue;
        }
      }
      if (!inValue_) {
        const std::size_t stop = s.find_first_of(":\r\n", i);
        const std::string_view name = s.substr(i, stop == s.npos ? s.npos : stop - i);
        if (!name.empty()) {
          lineStarted_ = true;
          if (!appendWithin(field_, name, fieldLimit)) fieldTooLong_ = true;
        }
        if (stop == s.npos) return;
        i = stop + 1;
        if (s[stop] == ':') {
          lineStarted_ = true;
          inValue_ = true;
          sink_ = fieldSink();
          if (sink_ == sink::event) startType();
        } else {
          lineEnd(s[stop] == '\r', counts);
        }
        continue;
      }
      if (!valueStarted_) {
        // One blank after the colon is not part of the value.
        valueStarted_ = true;
        if (s[i] == ' ') {
          ++i;
          continue;
        }
      }
      const std::size_t stop = s.find_first_of("\r\n", i);
      take(s.substr(i, stop == s.npos ? s.npos : stop - i));
      if (stop == s.npos) return;
      i = stop + 1;
      lineEnd(s[stop] == '\r', counts);
    }
  }

  sink fieldSink() const {
    if (fieldTooLong_) return sink::none;
    if (field_ == "data") return sink::data;
    if (field_ == "event") return sink::event;
    return sink::none;  // a comment (no name), id, retry or an unknown field
  }

  void startType() {
    type_.clear();
    typeTooLong_ = false;
  }

  void dataBytes(std::string_view bytes) {
    if (skip_ || dropped_) return;
    if (!appendWithin(data_, bytes, limit_)) {
      dropped_ = true;
      data_.clear();
    }
  }

  void take(std::string_view bytes) {
    if (sink_ == sink::data) {
      dataBytes(bytes);
    } else if (sink_ == sink::event && !typeTooLong_ && !appendWithin(type_, bytes, typeLimit)) {
      typeTooLong_ = true;
    }
  }

  void lineEnd(bool cr, tokenUsage& counts) {
    afterCR_ = cr;
    if (!lineStarted_) {
      dispatch(counts);
      return;
    }
    // A line without a colon is a field with an empty value.
    const sink field = inValue_ ? sink_ : fieldSink();
    if (field == sink::data) {
      dataLines_ = true;
      dataBytes("\n");
    } else if (field == sink::event) {
      if (!inValue_) startType();
      // An event that was once named anything else is passed over whatever it is named later:
      // its data lines since then were not kept.
      if (typeTooLong_ || (!type_.empty() && !usageEventOfType(type_))) {
        skip_ = true;
        data_.clear();
      }
    }
    lineStarted_ = inValue_ = valueStarted_ = fieldTooLong_ = false;
    field_.clear();
    sink_ = sink::none;
  }

  void dispatch(tokenUsage& counts) {
    if (dataLines_ && !skip_ && !dropped_) {
      std::string_view data = data_;
      data.remove_suffix(1);  // the line feed after the last data line
      read(data, counts);
    }
    data_.clear();
    type_.clear();
    dataLines_ = skip_ = dropped_ = typeTooLong_ = false;
  }

  void read(std::string_view data, tokenUsage& counts) const {
    const usageEvent* kind = nullptr;
    if (!type_.empty()) {
      kind = usageEventOfType(type_);
    } else {
      // Without an event line the data's type names the event: found in one pass that builds
      // nothing, so that only events that may give counts are read into a tree.
      auto members = json::scanTopLevel(data, "type");
      if (!members) return;
      std::optional<std::string> named;
      for (json::scannedMember& m : *members) {
        if (m.name == "type") named = std::move(m.text);
      }
      if (named) kind = usageEventOfType(*named);
    }
    if (!kind) return;
    auto parsed = json::parse(data, exactNumbers());
    if (!parsed) return;
    const json::value& event = parsed->value;
    const json::value* type = event.find("type");
    if (!type || !type->asString() || *type->asString() != kind->type) return;
    const json::value* usage = nullptr;
    switch (kind->place) {
      case usagePlace::top:
        usage = event.find("usage");
        break;
      case usagePlace::message:
      case usagePlace::response: {
        const json::value* holder =
            event.find(kind->place == usagePlace::message ? "message" : "response");
        usage = holder ? holder->find("usage") : nullptr;
        break;
      }
    }
    takeUsage(usage, counts);
  }

  std::size_t limit_;
  bool pastBOM_ = false;
  std::size_t bomSeen_ = 0;
  // The line being read.
  bool afterCR_ = false;
  bool lineStarted_ = false;  // a byte of it seen: a line without any ends the event
  bool inValue_ = false;      // past the colon
  bool valueStarted_ = false;
  std::string field_;
  bool fieldTooLong_ = false;
  sink sink_ = sink::none;
  // The event being read.
  std::string type_;  // its last event line
  bool typeTooLong_ = false;
  bool skip_ = false;       // named something that gives no counts
  std::string data_;        // its data lines, each with its line feed
  bool dataLines_ = false;  // a data line seen
  bool dropped_ = false;    // its data passed the limit
};

// One JSON body, checked as it arrives by a pushdown reading of RFC 8259 that accepts exactly
// what json::parse accepts (UTF-8 throughout, paired surrogate escapes, its depth limit). Only
// the top-level "usage" value is held, and read when it ends; its counts stand once the body has
// ended as one object.
class jsonBody {
 public:
  explicit jsonBody(std::size_t limit) : limit_(limit) {}

  void feed(std::string_view s, tokenUsage& counts) {
    // A name or value that went on past the last piece continues from this one's start.
    keyFrom_ = captureFrom_ = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
      const char c = s[i];
      switch (state_) {
        case at::failed:
          return;
        case at::document:
          if (jsonBlank(c)) {
            ++i;
          } else if (c == '{') {
            open_.reserve(json::maxDepth);
            open_.push_back('{');
            state_ = at::firstKey;
            ++i;
          } else {
            return fail(counts);
          }
          break;
        case at::end:
          if (!jsonBlank(c)) return fail(counts);
          ++i;
          break;
        case at::firstKey:
        case at::key:
          if (jsonBlank(c)) {
            ++i;
          } else if (c == '}' && state_ == at::firstKey) {
            close(s, ++i, counts);
          } else if (c == '"') {
            ++i;
            inKey_ = true;
            if (open_.size() == 1) {
              keyCapture_ = true;
              keyFrom_ = i;
              key_.clear();
              keyTooLong_ = false;
            }
            state_ = at::string;
          } else {
            return fail(counts);
          }
          break;
        case at::colon:
          if (jsonBlank(c)) {
            ++i;
          } else if (c == ':') {
            ++i;
            state_ = at::value;
          } else {
            return fail(counts);
          }
          break;
        case at::value:
        case at::firstItem:
          if (jsonBlank(c)) {
            ++i;
          } else if (c == ']' && state_ == at::firstItem) {
            close(s, ++i, counts);
          } else {
            if (open_.size() == 1 && usageMember_) {
              capturing_ = true;
              captureFrom_ = i;
              held_.clear();
              heldOver_ = false;
            }
            if (!beginValue(c)) return fail(counts);
            ++i;
          }
          break;
        case at::next:
          if (jsonBlank(c)) {
            ++i;
          } else if (c == ',') {
            state_ = open_.back() == '{' ? at::key : at::value;
            ++i;
          } else if (c == (open_.back() == '{' ? '}' : ']')) {
            close(s, ++i, counts);
          } else {
            return fail(counts);
          }
          break;
        case at::string: {
          while (i < n && plainStringByte(s[i])) ++i;
          if (i == n) break;
          const char d = s[i++];
          const auto b = static_cast<unsigned char>(d);
          if (d == '"') {
            stringEnd(s, i, counts);
          } else if (d == '\\') {
            state_ = at::escape;
          } else if (!beginCharacter(b)) {
            return fail(counts);  // a control character, or a byte that starts no character
          }
          break;
        }
        case at::escape:
          ++i;
          if (c == 'u') {
            beginHex(false);
          } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' ||
                     c == 'r' || c == 't') {
            state_ = at::string;
          } else {
            return fail(counts);
          }
          break;
        case at::hex: {
          const int h = encoding::hexValue(c);
          if (h < 0) return fail(counts);
          ++i;
          codeUnit_ = codeUnit_ * 16 + static_cast<unsigned>(h);
          if (++hexDigits_ < 4) break;
          const bool high = codeUnit_ >= 0xD800 && codeUnit_ <= 0xDBFF;
          const bool low = codeUnit_ >= 0xDC00 && codeUnit_ <= 0xDFFF;
          // A surrogate escape counts only as the first and second of a pair.
          if (low != lowExpected_) return fail(counts);
          state_ = high ? at::lowBackslash : at::string;
          break;
        }
        case at::lowBackslash:
          if (c != '\\') return fail(counts);
          ++i;
          state_ = at::lowU;
          break;
        case at::lowU:
          if (c != 'u') return fail(counts);
          ++i;
          beginHex(true);
          break;
        case at::continuation: {
          const auto b = static_cast<unsigned char>(c);
          if (b < continuationLow_ || b > continuationHigh_) return fail(counts);
          ++i;
          continuationLow_ = 0x80;
          continuationHigh_ = 0xBF;
          if (--continuations_ == 0) state_ = at::string;
          break;
        }
        case at::literal:
          if (c != literal_[literalAt_]) return fail(counts);
          ++i;
          if (++literalAt_ == literal_.size()) valueEnd(s, i, counts);
          break;
        case at::minus:
          if (!jsonDigit(c)) return fail(counts);
          ++i;
          state_ = c == '0' ? at::zero : at::integer;
          break;
        case at::integer:
        case at::zero:
          if (state_ == at::integer && jsonDigit(c)) {
            ++i;
          } else if (c == '.') {
            ++i;
            state_ = at::point;
          } else if (c == 'e' || c == 'E') {
            ++i;
            state_ = at::exponent;
          } else {
            valueEnd(s, i, counts);  // c is the next value's business
          }
          break;
        case at::point:
          if (!jsonDigit(c)) return fail(counts);
          ++i;
          state_ = at::fraction;
          break;
        case at::fraction:
          if (jsonDigit(c)) {
            ++i;
          } else if (c == 'e' || c == 'E') {
            ++i;
            state_ = at::exponent;
          } else {
            valueEnd(s, i, counts);
          }
          break;
        case at::exponent:
          if (c == '+' || c == '-') {
            ++i;
            state_ = at::exponentSign;
          } else if (jsonDigit(c)) {
            ++i;
            state_ = at::exponentDigits;
          } else {
            return fail(counts);
          }
          break;
        case at::exponentSign:
          if (!jsonDigit(c)) return fail(counts);
          ++i;
          state_ = at::exponentDigits;
          break;
        case at::exponentDigits:
          if (jsonDigit(c)) {
            ++i;
          } else {
            valueEnd(s, i, counts);
          }
          break;
      }
    }
    if (keyCapture_ && !appendWithin(key_, s.substr(keyFrom_), keyLimit)) keyTooLong_ = true;
    if (capturing_) hold(s.substr(captureFrom_));
  }

  std::size_t held() const { return open_.capacity() + key_.capacity() + held_.capacity(); }

 private:
  // "usage" written with every letter escaped; a longer name is another one.
  static constexpr std::size_t keyLimit = 30;

  enum class at : std::uint8_t {
    document,  // before the body's object
    firstKey,  // after '{': a name or '}'
    key,       // after ',' in an object
    colon,
    value,      // after ':' or ',' in an array
    firstItem,  // after '[': a value or ']'
    next,       // after a value: ',' or the container's end
    string,
    escape,
    hex,
    lowBackslash,  // after a high surrogate escape, the low one's "\u"
    lowU,
    continuation,  // of a character of several bytes
    literal,
    minus,
    zero,
    integer,
    point,
    fraction,
    exponent,
    exponentSign,
    exponentDigits,
    end,  // after the body's object: white space only
    failed,
  };

  void fail(tokenUsage& counts) {
    state_ = at::failed;
    counts = {};
    open_ = {};
    key_ = {};
    held_ = {};
  }

  bool beginValue(char c) {
    switch (c) {
      case '"':
        inKey_ = false;
        state_ = at::string;
        return true;
      case '{':
      case '[':
        if (open_.size() == json::maxDepth) return false;  // json::parse refuses it as well
        open_.push_back(c);
        state_ = c == '{' ? at::firstKey : at::firstItem;
        return true;
      case 't':
      case 'f':
      case 'n':
        literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        literalAt_ = 1;
        state_ = at::literal;
        return true;
      case '-':
        state_ = at::minus;
        return true;
      case '0':
        state_ = at::zero;
        return true;
      default:
        if (!jsonDigit(c)) return false;
        state_ = at::integer;
        return true;
    }
  }

  // The bytes that must follow a UTF-8 lead byte, and the range of the first (which excludes
  // overlong forms, surrogates and code points past U+10FFFF).
  bool beginCharacter(unsigned char lead) {
    continuationLow_ = 0x80;
    continuationHigh_ = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations_ = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations_ = 2;
      if (lead == 0xE0) continuationLow_ = 0xA0;
      if (lead == 0xED) continuationHigh_ = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations_ = 3;
      if (lead == 0xF0) continuationLow_ = 0x90;
      if (lead == 0xF4) continuationHigh_ = 0x8F;
    } else {
      return false;
    }
    state_ = at::continuation;
    return true;
  }

  void beginHex(bool low) {
    state_ = at::hex;
    hexDigits_ = 0;
    codeUnit_ = 0;
    lowExpected_ = low;
  }

  // A string's closing quote is at end - 1.
  void stringEnd(std::string_view s, std::size_t end, tokenUsage& counts) {
    if (!inKey_) {
      valueEnd(s, end, counts);
      return;
    }
    inKey_ = false;
    state_ = at::colon;
    if (!keyCapture_) return;
    keyCapture_ = false;
    if (!appendWithin(key_, s.substr(keyFrom_, end - 1 - keyFrom_), keyLimit)) keyTooLong_ = true;
    usageMember_ = !keyTooLong_ && decodesToUsage(key_);
  }

  static bool decodesToUsage(const std::string& raw) {
    if (raw.find('\\') == std::string::npos) return raw == "usage";
    auto name = json::parse("\"" + raw + "\"");
    return name && name->value.asString() && *name->value.asString() == "usage";
  }

  void close(std::string_view s, std::size_t end, tokenUsage& counts) {
    open_.pop_back();
    valueEnd(s, end, counts);
  }

  // A value ended just before s[end].
  void valueEnd(std::string_view s, std::size_t end, tokenUsage& counts) {
    if (open_.empty()) {
      state_ = at::end;
      counts = body_;
      return;
    }
    state_ = at::next;
    if (!capturing_ || open_.size() != 1) return;
    // The usage value: the last one named so is the one that counts, as json::value::find has it.
    capturing_ = false;
    hold(s.substr(captureFrom_, end - captureFrom_));
    body_ = {};
    if (!heldOver_) {
      auto usage = json::parse(held_, exactNumbers());
      if (usage) takeUsage(&usage->value, body_);
    }
    held_.clear();
  }

  void hold(std::string_view bytes) {
    if (heldOver_) return;
    if (!appendWithin(held_, bytes, limit_)) {
      heldOver_ = true;
      held_.clear();
    }
  }

  std::size_t limit_;
  at state_ = at::document;
  std::string open_;  // '{' or '[' of each open container, the body's own first
  // Inside a string.
  bool inKey_ = false;
  unsigned codeUnit_ = 0;
  int hexDigits_ = 0;
  bool lowExpected_ = false;
  int continuations_ = 0;
  unsigned char continuationLow_ = 0x80;
  unsigned char continuationHigh_ = 0xBF;
  std::string_view literal_;
  std::size_t literalAt_ = 0;
  // The name of the body's member being read, as written (escapes and all).
  bool keyCapture_ = false;
  std::size_t keyFrom_ = 0;
  std::string key_;
  bool keyTooLong_ = false;
  bool usageMember_ = false;  // the member being read is the body's "usage"
  // Its value, as written.
  bool capturing_ = false;
  std::size_t captureFrom_ = 0;
  std::string held_;
  bool heldOver_ = false;
  tokenUsage body_;  // what the body's last "usage" gave
};

}  // namespace usageReading

struct usageReader::state {
  std::variant<std::monostate, usageReading::eventStream, usageReading::jsonBody> reading;
  tokenUsage counts;
};

usageReader::usageReader(std::string_view contentType, std::size_t heldLimit)
    : state_(std::make_unique<state>()) {
  const std::string media = http::mediaType(contentType);
  if (media == "text/event-stream") {
    state_->reading.emplace<usageReading::eventStream>(heldLimit);
  } else if (media == "application/json") {
    state_->reading.emplace<usageReading::jsonBody>(heldLimit);
  }
}

usageReader::~usageReader() = default;
usageReader::usageReader(usageReader&&) noexcept = default;
usageReader& usageReader::operator=(usageReader&&) noexcept = default;

void usageReader::feed(std::string_view piece) {
  state& st = *state_;
  if (auto* events = std::get_if<usageReading::eventStream>(&st.reading)) {
    events->feed(piece, st.counts);
  } else if (auto* body = std::get_if<usageReading::jsonBody>(&st.reading)) {
    body->feed(piece, st.counts);
  }
}

tokenUsage usageReader::usage() const { return state_->counts; }

std::size_t usageReader::heldBytes() const {
  if (auto* events = std::get_if<usageReading::eventStream>(&state_->reading)) {
    return events->held();
  }
  if (auto* body = std::get_if<usageReading::jsonBody>(&state_->reading)) return body->held();
  return 0;
}

}  // namespace quorvex::runtime
