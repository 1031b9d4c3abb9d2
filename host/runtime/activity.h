// What the relay did in this run of the console, for the page: the last requests relayed and the
// current session's counts. Holds no body, prompt, token or key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "host/common/clock.h"
#include "host/common/json.h"
#include "host/common/mutex.h"
#include "host/runtime/usage_reader.h"

namespace quorvex::runtime {

// How a relayed request ended.
enum class relayEnd {
  completed,  // the reply reached the tool whole
  refused,    // the relay refused it, or the service refused the call
  cut,        // the session ended under it: an unplug, a stop
  hungUp,     // the tool went away first
  limit,      // the call's time limit
  failed,     // the service's reply broke off, or no reply came
  streaming,  // not ended: the reply is passing to the tool now
};

struct relayedRequest {
  std::int64_t atMs = 0;  // wall-clock milliseconds since 1970 when it arrived
  std::string tool;       // "claude-code" or "codex", by path; empty for a path of no tool
  std::string model;      // as the tool sent it, when it sent one as text
  int status = 0;         // what the tool received; 0: nothing (it hung up)
  bool byRelay = false;   // the status is the relay's own refusal, not the service's
  std::optional<double> firstPieceMs;  // from arrival to the reply's first body piece
  double totalMs = 0;
  std::uint64_t bytesUp = 0;    // the tool's request body
  std::uint64_t bytesDown = 0;  // the reply's body as passed on
  relayEnd end = relayEnd::completed;
  std::optional<long long> inputTokens, outputTokens;

  bool failure() const {
    return (end != relayEnd::completed && end != relayEnd::streaming) || status >= 400;
  }
};

class activityLog {
 public:
  static constexpr std::size_t capacity = 200;

  // Listed, newest first, and counted for the session. With the number that open gave, it
  // takes that entry's place, if the list still holds it.
  void add(relayedRequest r, std::uint64_t opened = 0);
  // Listed while its reply passes, not yet counted; gives its number for progress and add.
  std::uint64_t open(relayedRequest r);
  // What has passed of an open entry's reply so far.
  void progress(std::uint64_t opened, const relayedRequest& now);
  // Counted for the session, not listed: refused before its token was checked.
  void countUnlisted();
  // A new session's counts start from nothing; the list stays.
  void newSession();

  // {"session": {"requests", "failures", "input_tokens", "output_tokens"}, "requests": [...]}.
  json::object toJSON() const;

 private:
  struct counts {
    long long requests = 0;
    long long failures = 0;
    long long inputTokens = 0;
    long long outputTokens = 0;
  };

  struct listed {
    std::uint64_t number = 0;  // 0: never opened
    relayedRequest r;
  };
  listed* findLocked(std::uint64_t number) REQUIRES(mu);
  void pushLocked(listed l) REQUIRES(mu);

  mutable mutex mu;                            // a leaf: nothing else is locked under it
  std::deque<listed> entries_ GUARDED_BY(mu);  // newest first
  std::uint64_t lastNumber_ GUARDED_BY(mu) = 0;
  counts session_ GUARDED_BY(mu);
};

std::string_view endName(relayEnd e);

// The tool whose API a relay path is ("claude-code" or "codex"), or empty.
std::string_view toolOfPath(std::string_view path);

// One request's record while it is relayed. It reaches the log once: at its end, or when the
// trace goes away without one (the tool hung up while nothing was sent).
class relayTrace {
 public:
  relayTrace(activityLog& log, std::string_view path, std::size_t bytesUp);
  ~relayTrace();
  relayTrace(const relayTrace&) = delete;
  relayTrace& operator=(const relayTrace&) = delete;

  void setModel(std::string_view model);
  // The relay's own refusal, passed to the tool now.
  void refused(int status);
  // The service's reply head; a reply of a type that states its tokens is read for them as it
  // passes.
  void answered(int status, std::string_view contentType = {});
  // A piece of the reply's body passed on.
  void piece(std::string_view bytes);
  void ended(relayEnd e);

 private:
  double msSinceStart() const;

  activityLog& log_;
  relayedRequest r_;
  std::optional<usageReader> usage_;
  std::uint64_t opened_ = 0;  // its entry while the reply passes
  clock::timePoint start_;
  bool logged_ = false;
};

}  // namespace quorvex::runtime
