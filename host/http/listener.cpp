#include "host/http/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/http/header_block.h"
#include "host/http/thread_queue.h"

namespace quorvex::http {
namespace {

// Every connection has a thread of its own, so the request being served on this thread is
// the one its connection loop is working on.
thread_local connection* current = nullptr;

// Also matches paths that hold a decoded line break, which "." would not.
const std::string anyPath = "[\\s\\S]*";

// Requests served on one connection before it is closed; the library advertises this number
// in its Keep-Alive header, so the loop below keeps to it.
constexpr std::size_t requestsPerConnection = 100;

bool carriesBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// What a connection beyond the cap receives instead of waiting for a slot.
constexpr std::string_view busyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
    "Connection: close\r\n\r\n";
// How long the request of a refused connection is drained, so that closing with unread bytes
// does not reset the connection before the client has read the 503.
constexpr int drainMilliseconds = 100;

void refuseBusy(int sock) {
  ::send(sock, busyReply.data(), busyReply.size(), MSG_NOSIGNAL);
  ::shutdown(sock, SHUT_WR);
  char sink[4096];
  pollfd p{sock, POLLIN, 0};
  for (std::size_t drained = 0; drained < 65536 && ::poll(&p, 1, drainMilliseconds) > 0;) {
    ssize_t n = ::recv(sock, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

}  // namespace

listener::listener(const serverOptions& options, handler h)
    : limits_(options.limits),
      handler_(std::move(h)),
      stopping_(context::withCancel(context::background())) {
  new_task_queue = [] { return new threadPerTask(); };
  // Only advertised in the Keep-Alive header: our own loop applies both.
  set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits_.idle).count());
  set_keep_alive_max_count(requestsPerConnection);
  set_address_family(AF_INET);
  // The library's default sets SO_REUSEPORT, which would let a second process bind the same
  // port unnoticed; SO_REUSEADDR only allows rebinding over connections in TIME_WAIT.
  set_socket_options([](socket_t fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  httplib::Headers defaults;
  for (const auto& [name, value] : options.headers) defaults.emplace(name, value);
  set_default_headers(std::move(defaults));
  set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return preRoute(req, res); });
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& body) { invoke(req, res, &body); };
  Post(anyPath, withBody);
  Put(anyPath, withBody);
  Patch(anyPath, withBody);
  Delete(anyPath, withBody);
}

listener::~listener() { closeListener(); }

void listener::widenBacklog() {
  socket_t s = svr_sock_.load();
  if (s != INVALID_SOCKET) ::listen(s, SOMAXCONN);
}

bool listener::process_and_close_socket(socket_t sock) {
  // The library writes a response's headers and body in separate sends; with Nagle's algorithm
  // the body would wait for the client's delayed acknowledgement of the headers (40 ms).
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  switch (table_.opened(sock, limits_.maxConnections)) {
    case admission::open: {
      connection conn(sock, limits_);
      current = &conn;
      serveConnection(conn);
      current = nullptr;
      table_.closed(sock);
      break;
    }
    case admission::full:
      refuseBusy(sock);
      break;
    case admission::stopping:
      break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

void listener::serveConnection(connection& conn) {
  for (std::size_t served = 1; table_.setIdle(conn.fd(), true) && conn.awaitRequest(); ++served) {
    table_.setIdle(conn.fd(), false);
    bool last = table_.stopping() || served == requestsPerConnection;
    bool clientClosed = false;
    if (!process_request(conn, last, clientClosed, nullptr)) return;
    if (clientClosed || last || conn.closingAfterResponse() || conn.failed()) return;
  }
}

httplib::Server::HandlerResponse listener::preRoute(const httplib::Request& req,
                                                    httplib::Response& res) {
  current->headersRead();
  // The request object is the library's own non-const local, handed out as const. Without
  // Accept-Encoding nothing is compressed, so a streamed response is never held back in a
  // compressor; without ranges every reply is whole, as our handlers wrote it.
  auto& mutableReq = const_cast<httplib::Request&>(req);
  // Admission compares header values byte for byte, and an empty Origin must count as present;
  // the library decodes percent escapes in values and drops empty ones.
  mutableReq.headers = headersAsSent(current->headerBlock());
  if (!current->unknownMethod().empty()) mutableReq.method = current->unknownMethod();
  mutableReq.headers.erase("Accept-Encoding");
  mutableReq.ranges.clear();
  // Two lengths leave the end of the body in doubt, so the connection cannot stay in step.
  if (req.get_header_value_count("Content-Length") > 1) {
    current->closeAfterResponse();
    res.status = 400;
    res.set_header("Connection", "close");
    return HandlerResponse::Handled;
  }
  // Methods with a body are routed on, so that their handler receives the body reader.
  if (carriesBody(req.method)) return HandlerResponse::Unhandled;
  invoke(req, res, nullptr);
  return HandlerResponse::Handled;
}

void listener::invoke(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* body) {
  connection& conn = *current;
  request in(req, body, conn);
  response out(res, conn, stopping_);
  out.setStatus(200);
  try {
    handler_(in, out);
  } catch (...) {
    res.content_provider_ = nullptr;
    res.is_chunked_content_provider_ = false;
    out.setStatus(500);
    out.setBody("Internal Server Error\n", "text/plain; charset=utf-8");
  }
  // The handler's status stands: reading a multipart body that it left unread makes the
  // library set its own (400).
  int decided = res.status;
  in.discardBody();
  res.status = decided;
  if (conn.closingAfterResponse() || table_.stopping()) out.closeConnection();
}

}  // namespace quorvex::http
