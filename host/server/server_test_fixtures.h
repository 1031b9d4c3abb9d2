// Local servers for the server client's tests: TLS with a throw-away certificate, a listener
// that never answers, a refused port and a server that records what it was sent.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/http/stoppable_server.h"
#include "host/http/thread_queue.h"

namespace quorvex::server::testing {

// A socket bound to 127.0.0.1 on a free port.
inline int boundSocket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Accepts connections in the kernel's backlog and never reads or answers them.
class silentListener {
 public:
  silentListener() : fd(boundSocket(port)) { ::listen(fd, 16); }
  ~silentListener() { ::close(fd); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  int port = 0;

 private:
  int fd;
};

// A port that nothing listens on: connections are refused.
inline int refusedPort() {
  int port = 0;
  ::close(boundSocket(port));
  return port;
}

// Runs an httplib server on 127.0.0.1 in a thread of its own, one thread per connection.
template <class S>
class running {
 public:
  template <class... A>
  explicit running(A&&... args) : http(std::forward<A>(args)...) {
    http.new_task_queue = [] { return new http::threadPerTask; };
    http.set_keep_alive_max_count(1);
  }
  ~running() { stop(); }
  void start() {
    port = http.bind_to_any_port("127.0.0.1");
    listener = std::thread([this] { http.listen_after_bind(); });
  }
  void stop() {
    http.closeListener();
    if (listener.joinable()) listener.join();
  }
  quorvex::http::stoppable<S> http;
  int port = 0;

 private:
  std::thread listener;
};

// A key and a self-signed certificate made fresh for each test run.
struct selfSigned {
  selfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~selfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// An HTTPS server whose certificate no trust store knows, written on OpenSSL itself (the HTTP
// library is built without TLS). It completes handshakes, and counts and answers {} to each
// request that arrives over one.
class untrustedTLSServer {
 public:
  untrustedTLSServer() : fd(boundSocket(port)), tls(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate(tls, identity.cert);
    SSL_CTX_use_PrivateKey(tls, identity.key);
    ::listen(fd, 16);
    acceptor = std::thread([this] {
      for (int conn; (conn = ::accept(fd, nullptr, nullptr)) >= 0; ::close(conn)) serve(conn);
    });
  }
  ~untrustedTLSServer() {
    ::shutdown(fd, SHUT_RDWR);  // wakes the blocked accept
    acceptor.join();
    ::close(fd);
    SSL_CTX_free(tls);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
  int requestCount() {
    std::lock_guard lock(mu);
    return requests;
  }

 private:
  void serve(int conn) {
    SSL* ssl = SSL_new(tls);
    SSL_set_fd(ssl, conn);
    char buf[4096];
    if (SSL_accept(ssl) == 1 && SSL_read(ssl, buf, sizeof buf) > 0) {
      {
        std::lock_guard lock(mu);
        ++requests;
      }
      std::string_view reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  selfSigned identity;
  int port = 0;
  int fd;
  SSL_CTX* tls;
  std::thread acceptor;
  std::mutex mu;
  int requests = 0;
};

// Records each request's method, path, headers and body; answers {"ok":true}.
class recordingServer {
 public:
  struct request {
    std::string path;
    httplib::Headers headers;
    std::string body;
  };

  recordingServer() {
    server.http.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back({req.path, req.headers, req.body});
      res.set_content(R"({"ok":true})", "application/json");
    });
    server.start();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port); }
  std::vector<request> requests() {
    std::lock_guard lock(mu);
    return seen;
  }

 private:
  running<httplib::Server> server;
  std::mutex mu;
  std::vector<request> seen;
};

}  // namespace quorvex::server::testing
