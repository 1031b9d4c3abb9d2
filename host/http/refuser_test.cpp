#include "host/http/refuser.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace quorvex::http {
namespace {

using namespace std::chrono_literals;

// A client end whose server end the refuser is handed.
struct refusedClient {
  refusedClient() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    client = fds[0];
    server = fds[1];
  }
  ~refusedClient() { ::close(client); }

  // Sending fails only once the server end is closed, not merely shut down for writing.
  bool serverClosed() const {
    return ::send(client, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE;
  }
  std::string received() const {
    std::string out;
    char buf[512];
    pollfd p{client, POLLIN, 0};
    while (::poll(&p, 1, 1000) > 0) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  int client = -1;
  int server = -1;  // the refuser's from the moment it is handed over
};

// A client that keeps sending, each byte within any single wait, is still closed once the drain
// time is over; it has its 503 and the end of the answer first.
TEST(Refuser, AnswersAtOnceAndClosesAKeepSendingClientAfterTheDrainTime) {
  refuser r(50ms);
  refusedClient c;
  r.refuse(c.server);
  EXPECT_EQ(c.received(),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
            "Retry-After: 1\r\nConnection: close\r\n\r\n");
  bool closed = false;
  // Bounds the test only.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !closed && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
    closed = c.serverClosed();
  }
  EXPECT_TRUE(closed);
}

TEST(Refuser, HoldsAtMostItsBoundClosingTheFirstRefusedAndEverythingAtClose) {
  refuser r(1h, 2);
  refusedClient first, second, third;
  for (refusedClient* c : {&first, &second, &third}) r.refuse(c->server);
  bool firstClosed = false;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !firstClosed && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    firstClosed = first.serverClosed();
  }
  EXPECT_TRUE(firstClosed);
  EXPECT_FALSE(second.serverClosed());
  EXPECT_FALSE(third.serverClosed());

  r.close();
  EXPECT_TRUE(second.serverClosed());
  EXPECT_TRUE(third.serverClosed());
  refusedClient late;
  r.refuse(late.server);
  EXPECT_TRUE(late.serverClosed());
  EXPECT_NE(late.received().find("HTTP/1.1 503 "), std::string::npos);
}

}  // namespace
}  // namespace quorvex::http
