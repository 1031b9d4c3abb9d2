// The mock model provider behind runtime/call: the controls of its next answers, the record of
// the calls received, and the grant that runtime/status hands out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/common/clock.h"
#include "host/common/error.h"
#include "host/common/json.h"

namespace quorvex::service {

// Text deltas of an answer when no control says otherwise.
inline constexpr int defaultDeltas = 5;
// How long an approved runtime session's grant lasts unless setGrantSettings says otherwise.
inline constexpr std::chrono::seconds defaultSessionLifetime = std::chrono::hours(1);

// Changes the next provider answers (calls that passed their checks), then goes away. A piece is
// one server-sent event of a stream; a JSON answer is written as its opening, each delta's text
// and its close.
struct providerControl {
  int times = 1;               // answers it applies to; 0 = until cleared
  clock::duration pacing{};    // wait between two pieces (on the clock, not scaled)
  int deltas = 0;              // text deltas (events of a stream); 0 = defaultDeltas
  std::size_t deltaBytes = 0;  // text bytes of each delta; 0 = a few built-in words
  int status = 0;              // answer this status with {"error": error} instead (400-599)
  std::string error{};         // that answer's error; a text of the status's when empty
  int stallAfter = -1;         // after this many pieces, send nothing more until the client leaves
  int cutAfter = -1;           // after this many pieces, close the connection
  // The answer's Content-Encoding, whatever the call accepts: "gzip" compresses it (each piece
  // flushed as it is written); any other name is sent with the body as it is.
  std::string encoding{};
};

// Pieces of an answer whose writing times are kept (a benchmark's measure of their delay).
inline constexpr std::size_t timedPieces = 10000;

// One runtime/call as the service received and answered it.
struct providerCall {
  std::string code{};  // the session's code as the call named it
  std::string path{};  // the challenge's path ("/v1/messages"); empty when it was not found
  std::string body{};  // the tool's request body, decoded; empty when it was not checked
  std::vector<std::pair<std::string, std::string>> headers{};  // of the call's HTTP request
  bool verified = false;   // every check passed, the device's proof included
  std::string refusal{};   // the error answered to a refused call
  int status = 0;          // the status answered
  std::size_t pieces = 0;  // pieces written so far
  std::size_t bytes = 0;   // body bytes written so far
  // When each of the first timedPieces pieces was handed to the connection (the process clock).
  std::vector<clock::timePoint> pieceTimes{};
  // "" while the answer is written; then "complete", "refused", "cut" (a cut_after control),
  // "client_gone" (the client closed or stopped reading) or "stopped" (the service stopped).
  std::string ending{};
};

// What runtime/status hands out with an approved or active session.
struct grantSettings {
  std::chrono::seconds lifetime = defaultSessionLifetime;  // expires_at: approval + lifetime
  bool expiresAt = true;                                   // false leaves expires_at out
};

// Parses a provider control from {"times","pacing_ms","deltas","delta_bytes","status","error",
// "stall_after","cut_after","encoding"}.
result<providerControl> providerControlFromJSON(const json::value& v);
// Parses grant settings from {"lifetime_s","expires_at"}; members left out keep their defaults.
result<grantSettings> grantSettingsFromJSON(const json::value& v);

json::value providerCallJSON(const providerCall& c);

}  // namespace quorvex::service
