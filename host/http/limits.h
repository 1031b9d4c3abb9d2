// Time limits of one HTTP server, applied per connection.
#pragma once

#include <chrono>
#include <cstddef>

#include "host/common/clock.h"

namespace quorvex::http {

// The defaults are the demo console's limits; the runtime console gives its own.
struct limits {
  // From the first byte of a request (or from accepting the connection, for its first request)
  // until the end of its headers.
  clock::duration headerRead = std::chrono::seconds(5);
  // From the same start until the end of the body.
  clock::duration requestRead = std::chrono::seconds(5);
  // From the end of the headers until the response is written. A streamed response drops this
  // total and keeps only the same bound for each single write.
  clock::duration responseWrite = std::chrono::seconds(10);
  // How long a kept-alive connection waits for its next request.
  clock::duration idle = std::chrono::seconds(30);
  // Request line and headers together, so that a client cannot grow memory without bound
  // within the header time.
  std::size_t headerBytes = 1 << 20;
  // Connections served at once. Each has a thread, so this bounds the threads and memory that
  // local clients can take; beyond it a connection gets 503 at once and is closed. A tool's
  // streams through the relay stay far below it.
  std::size_t maxConnections = 512;
  // Of those, the connections that may be reading request headers at once: a new one from its
  // accepting on (one that sends nothing holds its slot as one that sends half a header does),
  // a kept-alive one from its next request's first byte. Beyond them, the ones that have had to
  // wait for more of their headers are closed, the one reading longest first, so that clients
  // holding headers half-sent cannot fill the cap; a request sent whole, never waited for, is
  // not closed however many come after it.
  std::size_t headerReaders = 32;
  // Requests served on one connection before it is closed, advertised in the Keep-Alive header.
  // High, so that a busy client keeps its connection (and its thread) instead of making a new
  // one every few requests; still a bound, so that no connection is held for ever.
  std::size_t requestsPerConnection = 10000;
};

}  // namespace quorvex::http
