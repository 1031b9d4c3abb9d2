#include "host/runtime/activity.h"

#include <array>
#include <chrono>
#include <limits>

namespace quorvex::runtime {
namespace {

// Sums that a hostile reply's counts cannot overflow.
long long saturatingAdd(long long a, long long b) {
  return b > std::numeric_limits<long long>::max() - a ? std::numeric_limits<long long>::max()
                                                       : a + b;
}

json::value optionalNumber(const std::optional<long long>& n) {
  return n ? json::value(static_cast<double>(*n)) : json::value();
}

json::value entryJSON(const relayedRequest& r) {
  return json::object{
      {"at_ms", static_cast<double>(r.atMs)},
      {"tool", r.tool},
      {"model", r.model},
      {"status", r.status},
      {"by_relay", r.byRelay},
      {"first_piece_ms", r.firstPieceMs ? json::value(*r.firstPieceMs) : json::value()},
      {"total_ms", r.totalMs},
      {"bytes_up", static_cast<double>(r.bytesUp)},
      {"bytes_down", static_cast<double>(r.bytesDown)},
      {"end", std::string(endName(r.end))},
      {"input_tokens", optionalNumber(r.inputTokens)},
      {"output_tokens", optionalNumber(r.outputTokens)},
  };
}

// What the page shows of the model a tool sent: enough to tell one from another.
constexpr std::size_t shownModelBytes = 200;

struct toolPath {
  std::string_view path;
  std::string_view tool;
};
constexpr std::array toolPaths = {
    toolPath{"/v1/messages", "claude-code"},   toolPath{"/v1/messages/count_tokens", "claude-code"},
    toolPath{"/v1/responses", "codex"},        toolPath{"/v1/responses/compact", "codex"},
    toolPath{"/v1/chat/completions", "codex"},
};

}  // namespace

std::string_view toolOfPath(std::string_view path) {
  for (const toolPath& p : toolPaths) {
    if (p.path == path) return p.tool;
  }
  return {};
}

relayTrace::relayTrace(activityLog& log, std::string_view path, std::size_t bytesUp)
    : log_(log), start_(clock::now()) {
  r_.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  r_.tool = std::string(toolOfPath(path));
  r_.bytesUp = bytesUp;
}

relayTrace::~relayTrace() {
  if (!logged_) ended(relayEnd::hungUp);
}

void relayTrace::setModel(std::string_view model) {
  r_.model = std::string(model.substr(0, shownModelBytes));
}

void relayTrace::refused(int status) {
  r_.status = status;
  r_.byRelay = true;
  ended(relayEnd::refused);
}

void relayTrace::answered(int status, std::string_view contentType) {
  r_.status = status;
  if (contentType.empty()) return;
  usage_.emplace(contentType);
  r_.end = relayEnd::streaming;
  r_.totalMs = msSinceStart();
  opened_ = log_.open(r_);
}

void relayTrace::piece(std::string_view bytes) {
  if (!r_.firstPieceMs) r_.firstPieceMs = msSinceStart();
  r_.bytesDown += bytes.size();
  if (!usage_) return;
  usage_->feed(bytes);
  tokenUsage u = usage_->usage();
  r_.inputTokens = u.input;
  r_.outputTokens = u.output;
  r_.totalMs = msSinceStart();
  log_.progress(opened_, r_);
}

void relayTrace::ended(relayEnd e) {
  if (logged_) return;
  logged_ = true;
  r_.end = e;
  if (usage_) {
    tokenUsage u = usage_->usage();
    r_.inputTokens = u.input;
    r_.outputTokens = u.output;
    usage_.reset();
  }
  r_.totalMs = msSinceStart();
  log_.add(std::move(r_), opened_);
}

double relayTrace::msSinceStart() const {
  return std::chrono::duration<double, std::milli>(clock::now() - start_).count();
}

std::string_view endName(relayEnd e) {
  switch (e) {
    case relayEnd::completed:
      return "completed";
    case relayEnd::refused:
      return "refused";
    case relayEnd::cut:
      return "cut";
    case relayEnd::hungUp:
      return "hung_up";
    case relayEnd::limit:
      return "limit";
    case relayEnd::failed:
      return "failed";
    case relayEnd::streaming:
      return "streaming";
  }
  return "failed";
}

void activityLog::add(relayedRequest r, std::uint64_t opened) {
  std::lock_guard lock(mu);
  if (opened == 0) ++session_.requests;  // an opened one was counted at its open
  if (r.failure()) ++session_.failures;
  session_.inputTokens = saturatingAdd(session_.inputTokens, r.inputTokens.value_or(0));
  session_.outputTokens = saturatingAdd(session_.outputTokens, r.outputTokens.value_or(0));
  if (listed* l = findLocked(opened)) {
    l->r = std::move(r);
    return;
  }
  pushLocked({.number = 0, .r = std::move(r)});
}

std::uint64_t activityLog::open(relayedRequest r) {
  std::lock_guard lock(mu);
  ++session_.requests;
  pushLocked({.number = ++lastNumber_, .r = std::move(r)});
  return lastNumber_;
}

void activityLog::progress(std::uint64_t opened, const relayedRequest& now) {
  std::lock_guard lock(mu);
  listed* l = findLocked(opened);
  if (l == nullptr) return;
  // The numbers only: the texts were listed at the open and do not change.
  l->r.firstPieceMs = now.firstPieceMs;
  l->r.totalMs = now.totalMs;
  l->r.bytesDown = now.bytesDown;
  l->r.inputTokens = now.inputTokens;
  l->r.outputTokens = now.outputTokens;
}

activityLog::listed* activityLog::findLocked(std::uint64_t number) {
  if (number == 0) return nullptr;
  // An open entry is among the newest, so the search is short.
  for (listed& l : entries_) {
    if (l.number == number) return &l;
  }
  return nullptr;
}

void activityLog::pushLocked(listed l) {
  entries_.push_front(std::move(l));
  if (entries_.size() > capacity) entries_.pop_back();
}

void activityLog::countUnlisted() {
  std::lock_guard lock(mu);
  ++session_.requests;
  ++session_.failures;
}

void activityLog::newSession() {
  std::lock_guard lock(mu);
  session_ = {};
}

json::object activityLog::toJSON() const {
  std::lock_guard lock(mu);
  json::array list;
  list.reserve(entries_.size());
  // The session's tokens with what the replies still passing have stated so far.
  counts sums = session_;
  for (const listed& l : entries_) {
    list.push_back(entryJSON(l.r));
    if (l.r.end != relayEnd::streaming) continue;
    sums.inputTokens = saturatingAdd(sums.inputTokens, l.r.inputTokens.value_or(0));
    sums.outputTokens = saturatingAdd(sums.outputTokens, l.r.outputTokens.value_or(0));
  }
  return json::object{
      {"session", json::object{{"requests", static_cast<double>(sums.requests)},
                               {"failures", static_cast<double>(sums.failures)},
                               {"input_tokens", static_cast<double>(sums.inputTokens)},
                               {"output_tokens", static_cast<double>(sums.outputTokens)}}},
      {"requests", std::move(list)},
  };
}

}  // namespace quorvex::runtime
