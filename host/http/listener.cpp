#include "host/http/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/common/free_memory.h"
#include "host/http/header_block.h"

namespace quorvex::http {
namespace {

// Every connection has a thread of its own, so the request being served on this thread is
// the one its connection loop is working on.
thread_local connection* current = nullptr;

// Also matches paths that hold a decoded line break, which "." would not.
const std::string anyPath = "[\\s\\S]*";

bool carriesBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Connections open at once that make a burst: when the last of them has ended, the finished
// threads are joined and the memory they used is given back, so that a console settles at its
// idle size again. A page load (about six) stays below it.
constexpr std::size_t burstConnections = 16;

}  // namespace

listener::listener(const serverOptions& options, handler h)
    : limits_(options.limits),
      handler_(std::move(h)),
      // The root of the listener's waits: its own stop ends it, and nothing outlives it.
      stopping_(context::withCancel(context::background())),
      table_(limits_.maxConnections, limits_.headerReaders) {
  // Only advertised in the Keep-Alive header: our own loop applies both.
  set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits_.idle).count());
  set_keep_alive_max_count(limits_.requestsPerConnection);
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

bool listener::acceptLoop() {
  bool failed = false;
  for (socket_t listening = svr_sock_.load(); listening != INVALID_SOCKET;) {
    int sock = accept_.next(listening);
    if (sock < 0) {
      failed = !accept_.woken();
      break;
    }
    admit(sock);
  }
  closeListener();
  connectionThreads_.close();
  refused_.close();
  return !failed;
}

void listener::admit(int sock) {
  // The cap is checked here, before a thread exists: beyond it a connection costs the
  // refuser's one thread, not one of its own. A connection leaves the table a little before its
  // thread has ended, so the threads are counted too (ended ones are joined first).
  if (connectionThreads_.size() >= limits_.maxConnections &&
      connectionThreads_.collectFinished() >= limits_.maxConnections) {
    refused_.refuse(sock);
    return;
  }
  switch (table_.opened(sock)) {
    case admission::open:
      break;
    case admission::full:
      refused_.refuse(sock);
      return;
    case admission::stopping:
      ::close(sock);
      return;
  }
  running_.fetch_add(1);
  if (connectionThreads_.spawn([this, sock](const context::ptr&) { serveSocket(sock); })) return;
  running_.fetch_sub(1);
  // No thread to be had: refused as beyond the cap.
  if (table_.closed(sock, burstConnections)) burstOver_.store(true);
  refused_.refuse(sock);
}

void listener::stopAccepting() { accept_.wake(); }

void listener::awaitConnectionsEnded() {
  connectionThreads_.awaitFinished([] { return 0; });
}

void listener::serveSocket(int sock) {
  // Streamed pieces go out as they are written; Nagle's algorithm would hold a small one back
  // until the client acknowledged the one before (up to 40 ms with delayed acknowledgements).
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  {
    connection conn(sock, limits_);
    conn.whenWaitingForHeaders([this, sock] { table_.waitingForHeaders(sock); });
    current = &conn;
    serveConnection(conn);
    current = nullptr;
  }
  bool burstEnded = table_.closed(sock, burstConnections);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  if (burstEnded) burstOver_.store(true);
  if (running_.fetch_sub(1) == 1 && burstOver_.exchange(false)) giveBackBurst();
}

void listener::giveBackBurst() {
  // The others have left serveSocket; their threads free their caches only as they exit, so
  // they are joined first: all but this one and any that a new connection has started since.
  connectionThreads_.awaitFinished([this] { return running_.load() + 1; });
  returnFreedMemory();
}

void listener::serveConnection(connection& conn) {
  for (std::size_t served = 1;
       table_.awaitingRequest(conn.fd(), served == 1) && conn.awaitRequest(); ++served) {
    table_.requestStarted(conn.fd());
    bool last = table_.stopping() || served == limits_.requestsPerConnection;
    bool clientClosed = false;
    bool answered = process_request(conn, last, clientClosed, nullptr);
    // The response's headers and a small body wait in the connection for one send.
    if (!conn.flush() || !answered) return;
    if (clientClosed || last || conn.closingAfterResponse() || conn.failed()) return;
  }
}

httplib::Server::HandlerResponse listener::preRoute(const httplib::Request& req,
                                                    httplib::Response& res) {
  current->headersRead();
  table_.headersRead(current->fd());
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
