// The library's server with our connection loop, request routing and stopping.
#pragma once

#include "host/common/context.h"
#include "host/http/connection.h"
#include "host/http/connection_table.h"
#include "host/http/httplib_checked.h"
#include "host/http/server.h"
#include "host/http/stoppable_server.h"

namespace quorvex::http {

class listener : public stoppable<httplib::Server> {
 public:
  listener(const serverOptions& options, handler h);
  ~listener() override;

  // The library listens with a backlog of five, too few for a browser's parallel connections
  // arriving together; listen() again on the bound socket widens it.
  void widenBacklog();

  connectionTable& connections() { return table_; }
  const context::ptr& stopping() const { return stopping_; }

 protected:
  // Replaces the library's keep-alive loop, which waits in 10 ms polls and knows neither our
  // deadlines nor shutdown.
  bool process_and_close_socket(socket_t sock) override;

 private:
  void serveConnection(connection& conn);
  HandlerResponse preRoute(const httplib::Request& req, httplib::Response& res);
  void invoke(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* body);

  const http::limits limits_;
  const handler handler_;
  const context::ptr stopping_;
  connectionTable table_;
};

}  // namespace quorvex::http
