// The open connections of one server, so that shutdown can end idle ones at once and cut the
// rest at its deadline.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>

#include "host/common/clock.h"
#include "host/common/mutex.h"

namespace quorvex::http {

// Whether a new connection is served.
enum class admission { open, stopping, full };

class connectionTable {
 public:
  // Registers a connection's socket unless the server is stopping or cap connections are
  // open already.
  admission opened(int fd, std::size_t cap);
  // Forgets it. Called before the socket is closed, so that a cut never reaches a reused
  // descriptor. True when this was the last connection of a burst: at least burst connections
  // were open at once since the table was last empty.
  bool closed(int fd, std::size_t burst);
  // The connection waits for its next request (idle true) or works on one. Going idle fails
  // when the server is stopping: the connection then ends instead.
  bool setIdle(int fd, bool idle);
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
  };
  void cutLocked(int fd, entry& e) REQUIRES(mu);

  mutable mutex mu;  // a leaf: nothing else is locked under it
  std::condition_variable_any emptied;
  std::map<int, entry> open_ GUARDED_BY(mu);  // by socket descriptor
  std::size_t peak_ GUARDED_BY(mu) = 0;       // most open at once since the table was empty
  bool stopping_ GUARDED_BY(mu) = false;
};

}  // namespace quorvex::http
