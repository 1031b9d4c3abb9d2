// The open connections of one server, so that shutdown can end idle ones at once and cut the
// rest at its deadline, and so that only a few at a time can hold a slot with headers half-sent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "host/common/clock.h"
#include "host/common/mutex.h"

namespace quorvex::http {

// Whether a new connection is served.
enum class admission { open, stopping, full };

class connectionTable {
 public:
  // At most cap connections open at once. Of those reading headers, the ones beyond
  // headerReaders are cut, the one reading longest first, as soon as they have had to wait for
  // more of their headers: a connection whose request is all there (its thread may not have run
  // yet) is never cut for one that came later.
  connectionTable(std::size_t cap, std::size_t headerReaders);

  // Registers a connection's socket unless the server is stopping or cap connections are open
  // already. From here on it is reading its first request's headers, before its thread has
  // even begun.
  admission opened(int fd);
  // Forgets it. Called before the socket is closed, so that a cut never reaches a reused
  // descriptor. True when this was the last connection of a burst: at least burst connections
  // were open at once since the table was last empty.
  bool closed(int fd, std::size_t burst);
  // The connection waits for a request: idle, so that shutdown ends it at once. Its first one
  // counts as being read already; a later one only from its first byte. False when the server
  // is stopping: the connection then ends instead.
  bool awaitingRequest(int fd, bool first);
  // The request's first byte is in: the connection works on it and is reading its headers.
  void requestStarted(int fd);
  // The connection has read what there was of its headers (or of nothing yet, for its first
  // request) and waits for more: from now on it may be cut to make room.
  void waitingForHeaders(int fd);
  // The request's headers are in.
  void headersRead(int fd);
  bool stopping() const;

  // Stops admitting connections and cuts the idle ones; busy ones end after their response.
  void beginShutdown();
  // Waits until every connection has ended; false when the deadline came first.
  bool waitEmpty(clock::timePoint deadline);
  // Cuts every remaining connection: their pending reads and writes fail at once.
  void cutAll();

 private:
  struct entry {
    bool idle = false;
    bool cut = false;
    std::optional<std::uint64_t> reading;  // its place among the header readers
    bool waiting = false;                  // it has waited for more of its headers
  };
  void cutLocked(int fd, entry& e) REQUIRES(mu);
  void startReadingLocked(int fd, entry& e) REQUIRES(mu);
  void stopReadingLocked(entry& e) REQUIRES(mu);
  // Cuts the readers beyond the bound that may be cut, the one reading longest first.
  void makeRoomLocked() REQUIRES(mu);

  const std::size_t cap_;
  const std::size_t headerReaders_;
  mutable mutex mu;  // a leaf: nothing else is locked under it
  std::condition_variable_any emptied;
  std::map<int, entry> open_ GUARDED_BY(mu);  // by socket descriptor
  // The connections reading headers, by when they began: the first is the one reading longest;
  // and those of them that have waited for more.
  std::map<std::uint64_t, int> readers_ GUARDED_BY(mu);
  std::map<std::uint64_t, int> waiting_ GUARDED_BY(mu);
  std::uint64_t nextReader_ GUARDED_BY(mu) = 0;
  std::size_t peak_ GUARDED_BY(mu) = 0;  // most open at once since the table was empty
  bool stopping_ GUARDED_BY(mu) = false;
};

}  // namespace quorvex::http
