#include "host/http/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace quorvex::http {
namespace {

// A connection over one end of a socket pair; the test plays the client on the other.
struct connected {
  connected() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    conn.emplace(fds[0], limits{});
  }
  ~connected() {
    conn.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // What the client side has received so far, without waiting.
  std::string arrived() {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
      out.append(buf, static_cast<std::size_t>(n));
      ++receives;
    }
    return out;
  }
  ssize_t write(std::string_view s) { return conn->write(s.data(), s.size()); }

  int fds[2] = {-1, -1};
  std::optional<connection> conn;
  int receives = 0;
};

const std::string headers = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

TEST(Connection, HoldsASmallResponseUntilFlushedAndSendsItInOnePiece) {
  connected c;
  EXPECT_EQ(c.write(headers), static_cast<ssize_t>(headers.size()));
  EXPECT_EQ(c.write("hello"), 5);
  EXPECT_EQ(c.arrived(), "");
  ASSERT_TRUE(c.conn->flush());
  EXPECT_EQ(c.arrived(), headers + "hello");
  EXPECT_EQ(c.receives, 1);      // a stream socket pair keeps one send as one receive
  EXPECT_TRUE(c.conn->flush());  // nothing left: nothing more is sent
  EXPECT_EQ(c.arrived(), "");
}

TEST(Connection, SendsALargeBodyAtOnceBehindTheHeldHeaders) {
  connected c;
  const std::string body(100000, 'b');
  ASSERT_EQ(c.write(headers), static_cast<ssize_t>(headers.size()));
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < headers.size() + body.size()) {
      ssize_t n = ::recv(c.fds[1], buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  // As the library does: write until all is taken.
  for (std::size_t at = 0; at < body.size();) {
    ssize_t n = c.write(std::string_view(body).substr(at));
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  reader.join();
  EXPECT_EQ(got, headers + body);
}

TEST(Connection, AStreamedResponseIsSentWriteByWrite) {
  connected c;
  c.conn->streaming();
  c.write(headers);
  EXPECT_EQ(c.arrived(), headers);
  c.write("piece");
  EXPECT_EQ(c.arrived(), "piece");
}

// A client that sent "Expect: 100-continue" waits for the interim answer before it sends the
// body: what is held must go out before the connection waits to read.
TEST(Connection, SendsWhatIsHeldBeforeWaitingToRead) {
  connected c;
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::thread client([&] {
    std::string seen;
    char buf[256];
    while (seen.size() < interim.size()) {
      ssize_t n = ::recv(c.fds[1], buf, sizeof buf, 0);
      if (n <= 0) return;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    if (seen == interim) (void)!::send(c.fds[1], "body", 4, 0);
  });
  c.write(interim);
  char buf[16] = {};
  ssize_t n = c.conn->read(buf, sizeof buf);
  client.join();
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), "body");
  EXPECT_FALSE(c.conn->failed());
}

}  // namespace
}  // namespace quorvex::http
