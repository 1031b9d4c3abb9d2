// Test fixtures of this folder: a running server on 127.0.0.1 and a raw socket client.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host/http/server.h"

namespace quorvex::http::testing {

using namespace std::chrono_literals;

// Options with the given limits and response headers.
inline serverOptions optionsWith(limits l, headerList headers = {}) {
  serverOptions o;
  o.limits = l;
  o.headers = std::move(headers);
  return o;
}

// Default limits with one changed, as in limitsWith(&limits::idle, 300ms).
inline limits limitsWith(clock::duration limits::*member, clock::duration value) {
  limits l;
  l.*member = value;
  return l;
}

// A server serving one handler on a thread of its own until stop().
class runningServer {
 public:
  explicit runningServer(handler h, serverOptions options = {}) {
    auto s = server::listen(options, std::move(h));
    if (!s) throw std::runtime_error(s.error().text());
    srv = std::move(*s);
    serving = std::thread([this] { served = srv->serve(); });
  }
  ~runningServer() { stop(); }

  result<> stop(clock::duration limit = 2s) {
    if (!serving.joinable()) return {};
    auto r = srv->shutdown(limit);
    serving.join();
    return r;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", srv->port());
    c.set_read_timeout(5, 0);
    return c;
  }

  std::unique_ptr<server> srv;
  std::thread serving;
  result<> served;
};

// A plain TCP connection for what a library client would not send: partial headers,
// pipelined requests, a reader that never reads.
class rawConnection {
 public:
  explicit rawConnection(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~rawConnection() { ::close(fd); }

  bool send(std::string_view bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Everything that arrives until the peer closes or nothing comes for quiet.
  std::string receive(std::chrono::milliseconds quiet = 500ms) {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        closedByPeer = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Whether the peer closes the connection within the time given.
  bool closesWithin(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      receive(50ms);
      if (closedByPeer) return true;
    }
    return false;
  }

  int fd = -1;
  bool closedByPeer = false;
};

// How often text occurs in s.
inline int occurrences(std::string_view s, std::string_view text) {
  int n = 0;
  for (std::size_t at = s.find(text); at != std::string_view::npos; at = s.find(text, at + 1)) ++n;
  return n;
}

}  // namespace quorvex::http::testing
