// The 503 of connections that cannot be served (beyond the cap, or no thread to be had), and
// the short wait for each client's request before its socket is closed: one thread for all of
// them, so that refusing costs neither a thread per client nor the accept loop's time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "host/common/clock.h"
#include "host/common/mutex.h"
#include "host/common/task_group.h"

namespace quorvex::http {

// Sends the 503 without waiting (a new socket's buffer takes it whole) and ends the sending side.
void sendBusy(int sock);
// Reads and drops what has arrived of the request, without waiting for more.
void drainArrived(int sock);

class refuser {
 public:
  // A refused socket stays open for at most drain after its 503, so that closing it with the
  // request unread does not reset the connection before the client has read the answer; it is
  // closed sooner when the client closes or has sent 64 KiB. At most held sockets wait at once:
  // when one more comes, the one refused first is closed.
  explicit refuser(clock::duration drain = std::chrono::milliseconds(200), std::size_t held = 128);
  ~refuser();
  refuser(const refuser&) = delete;
  refuser& operator=(const refuser&) = delete;

  // Takes the socket: answers it at once and closes it later on the refuser's thread, which runs
  // only while it holds sockets. Never waits for the client: for the accept loop.
  void refuse(int sock);
  // Closes every socket held and ends the thread; a socket refused from then on is closed at once.
  void close();

 private:
  void run();
  void wake();

  const clock::duration drain_;
  const std::size_t held_;
  mutex mu;
  std::deque<int> incoming_ GUARDED_BY(mu);  // refused, not yet taken by the thread
  bool running_ GUARDED_BY(mu) = false;      // the thread has been started and has not yet left
  bool closing_ GUARDED_BY(mu) = false;
  int wake_[2] = {-1, -1};  // a byte in the pipe: sockets are waiting, or closing has begun
  taskGroup thread_;
};

}  // namespace quorvex::http
