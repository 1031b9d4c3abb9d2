// The library's server with our connection loop, request routing and stopping.
#pragma once

#include <atomic>
#include <cstddef>

#include "host/common/context.h"
#include "host/common/task_group.h"
#include "host/http/acceptor.h"
#include "host/http/connection.h"
#include "host/http/connection_table.h"
#include "host/http/httplib_checked.h"
#include "host/http/refuser.h"
#include "host/http/server.h"
#include "host/http/stoppable_server.h"

namespace quorvex::http {

class listener : public stoppable<httplib::Server> {
 public:
  listener(const serverOptions& options, handler h);
  ~listener() override;

  // Accepts connections on the bound socket, each served on a thread of its own, until
  // stopAccepting(); then closes the socket and waits for every connection to end. False when
  // accepting failed for another reason.
  bool acceptLoop();
  // Ends the accept loop, also one that has not begun yet; from any thread.
  void stopAccepting();
  // The library listens with a backlog of five, too few for a browser's parallel connections
  // arriving together; listen() again on the bound socket widens it.
  void widenBacklog();
  // Waits until every connection thread has ended, and joins them.
  void awaitConnectionsEnded();

  connectionTable& connections() { return table_; }
  const context::ptr& stopping() const { return stopping_; }

 private:
  // Registers an accepted connection and starts its thread, or has it refused.
  void admit(int sock);
  // Our own keep-alive loop in place of the library's, which waits in 10 ms polls and knows
  // neither our deadlines nor shutdown.
  void serveSocket(int sock);
  // After a burst: joins its threads and gives the memory they freed back to the system.
  void giveBackBurst();
  void serveConnection(connection& conn);
  HandlerResponse preRoute(const httplib::Request& req, httplib::Response& res);
  void invoke(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* body);

  const http::limits limits_;
  const handler handler_;
  const context::ptr stopping_;
  connectionTable table_;
  acceptor accept_;
  std::atomic<std::size_t> running_ = 0;  // connection threads between their start and their end
  std::atomic<bool> burstOver_ = false;   // a burst has ended since memory was last given back
  refuser refused_;
  // A thread for each connection: a fixed pool would leave the page waiting behind long streams.
  taskGroup connectionThreads_;
};

}  // namespace quorvex::http
