// One HTTP exchange over libcurl: certificate checks on, redirects refused, cancellable at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"

namespace quorvex::server {

// The libcurl result code of a failed transfer, attached as the payload of its error so that
// transportFailure can tell name resolution, certificates and time-outs apart.
struct transportCode {
  int curl = 0;
};

// Marks the error of a request that could not be built; no transfer was started.
struct unbuildable {};

// The text of every refused redirect; transportFailure classifies it as NET_CONNECT.
inline constexpr std::string_view redirectRefused = "server redirect refused";

struct httpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  // Total time for the whole exchange, scaled by the caller; nullopt for no limit (the
  // caller's context still bounds it).
  std::optional<clock::duration> timeout;
  // Sent at most once. libcurl sends a request again, unasked, when a kept-alive connection
  // dies before any reply; a request that must not happen twice then fails instead, and goes
  // only over a connection that was in use moments ago, or a new one.
  bool once = false;
};

// Called once when a final response's headers are complete, before any body byte. Returning
// false stops the exchange at that point without an error.
using responseHandler = std::function<bool(int status, std::string_view contentType)>;
// The largest piece of a body handed to a bodyHandler.
inline constexpr std::size_t maxBodyPiece = 16384;

// Called with each piece of the body as soon as it arrives, in pieces of at most maxBodyPiece
// bytes. Returning false stops the exchange without an error.
using bodyHandler = std::function<bool(std::string_view piece)>;

struct curlLibrary;  // host/server/curl_library.h
class transfer;      // host/server/transfer.h

// Whether the caller's watched descriptor, which poll found ready with these events, means that
// the exchange is no longer wanted (its client hung up). It may set the descriptor to -1 to stop
// watching it.
using watchTest = std::function<bool(int& fd, short revents)>;

// One POST that its caller drives a step at a time on its own thread: first the reply's head,
// then its body, each wait also watching a descriptor of the caller's (the client of a relay),
// so that one thread carries a reply from the service to its client. Failures are post()'s.
class exchange {
 public:
  struct head {
    int status = 0;
    std::string contentType;
  };
  ~exchange();
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;

  // Sends the request and waits for the reply's head; nullopt when the watch said to stop.
  result<std::optional<head>> awaitHead(int watchFd, const watchTest& stop);
  // Hands the body to onBody piece by piece as it arrives; true when it ended whole, false when
  // onBody refused a piece or the watch said to stop.
  result<bool> pumpBody(int watchFd, const watchTest& stop, const bodyHandler& onBody);

 private:
  friend class httpClient;
  struct parts;
  explicit exchange(std::unique_ptr<parts> p);
  std::unique_ptr<parts> p;
};

// Shared by every copy of an API: connections, name lookups and TLS sessions are reused across
// requests and threads. Safe for concurrent use.
class httpClient {
 public:
  // Over the process's libcurl (loadCurl), or over the library that load gives; either is had
  // at the first request, once. A client without one fails every request as one that could not
  // be built, with the loader's reason.
  httpClient();
  explicit httpClient(std::function<result<const curlLibrary*>()> load);
  ~httpClient();
  httpClient(const httpClient&) = delete;
  httpClient& operator=(const httpClient&) = delete;

  // Sends one POST. Fails with the context's own error when the context is canceled (at once,
  // even mid-transfer), with error::deadlineExceeded() when its deadline passes, with
  // redirectRefused for a redirect reply that names a location (the location is never
  // contacted), and otherwise with the transfer's error carrying a transportCode.
  result<> post(const context::ptr& ctx, const httpRequest& request,
                const responseHandler& onResponse, const bodyHandler& onBody) const;
  // The same POST, driven by the caller (exchange); it ends with the exchange.
  result<std::unique_ptr<exchange>> begin(const context::ptr& ctx, httpRequest request) const;

 private:
  struct shared;
  std::unique_ptr<shared> s;
};

}  // namespace quorvex::server
