// What a relay needs of the client: status and type before the body, the body handed on piece
// by piece as it arrives and never in pieces over maxBodyPiece, and a call that ends when
// either of the contexts it was joined from ends.
#include "host/server/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>

#include "host/server/server_test_fixtures.h"

namespace quorvex::server {
namespace {

using namespace std::chrono_literals;

// Streams a first piece, then holds the rest back until the client has seen it (or the
// server's patience runs out), then sends the tail.
class heldStream {
 public:
  heldStream() {
    server.http.Post("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
            sink.write(first.data(), first.size());
            std::unique_lock lock(mu);
            heldUntilSeen = cv.wait_for(lock, 5s, [this] { return seen || stopping; });
            lock.unlock();
            if (!stopping) sink.write(tail.data(), tail.size());
            sink.done();
            return true;
          });
    });
    server.start();
  }
  ~heldStream() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    server.stop();
  }
  void markSeen() {
    std::lock_guard lock(mu);
    seen = true;
    cv.notify_all();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port) + "/stream"; }

  const std::string first = std::string(40000, 'a');
  const std::string tail = "data: end\n\n";
  std::mutex mu;
  std::condition_variable cv;
  bool seen = false;
  bool stopping = false;
  bool heldUntilSeen = false;
  testing::running<httplib::Server> server;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("NO_PROXY", "*", 1); }
  httpClient client;
};

TEST_F(HttpClientTest, StreamsPiecesAsTheyArrive) {
  heldStream upstream;
  std::string body;
  std::vector<std::size_t> pieces;
  int status = 0;
  std::string type;
  auto done = client.post(
      context::background(), {.url = upstream.url(), .headers = {}, .body = "{}", .timeout = {}},
      [&](int s, std::string_view t) {
        status = s;
        type = t;
        return true;
      },
      [&](std::string_view piece) {
        EXPECT_EQ(status, 200) << "the status comes before any body byte";
        pieces.push_back(piece.size());
        body += piece;
        if (body.size() >= upstream.first.size()) upstream.markSeen();
        return true;
      });
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(type, "text/event-stream");
  EXPECT_TRUE(upstream.heldUntilSeen) << "the first piece was not handed on before the rest came";
  EXPECT_EQ(body, upstream.first + upstream.tail);
  for (std::size_t n : pieces) EXPECT_LE(n, maxBodyPiece);
}

TEST_F(HttpClientTest, AJoinedCallEndsWhenEitherSideEnds) {
  for (bool endSession : {false, true}) {
    SCOPED_TRACE(endSession ? "session ended" : "tool went away");
    heldStream upstream;  // holds its tail back until the call has ended
    auto tool = context::withCancel(context::background());
    auto live = context::withCancel(context::background());
    auto call = context::withTimeout(context::joined(tool, live), 1h);
    auto done = client.post(
        call, {.url = upstream.url(), .headers = {}, .body = "{}", .timeout = {}},
        [](int, std::string_view) { return true; },
        [&](std::string_view) {
          (endSession ? live : tool)->cancel();
          return true;
        });
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().isCanceled()) << done.error().text();
  }
}

// An exchange driven a step at a time: the head, while the body that came with it waits in
// libcurl; then the body, piece by piece; and a watched descriptor that says to stop ends the
// wait at once, whatever the service does.
TEST_F(HttpClientTest, AnExchangeGivesTheHeadThenTheBodyAndStopsWhenItsWatchSays) {
  for (bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "the watched client hangs up" : "the body ends");
    heldStream upstream;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const watchTest closed = [](int& fd, short) {
      char c;
      return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    };
    auto call = client.begin(context::background(),
                             {.url = upstream.url(), .headers = {}, .body = "{}", .timeout = {}});
    ASSERT_TRUE(call) << call.error().text();
    auto head = (*call)->awaitHead(pair[0], closed);
    ASSERT_TRUE(head && *head) << (head ? "stopped" : head.error().text());
    EXPECT_EQ((*head)->status, 200);
    EXPECT_EQ((*head)->contentType, "text/event-stream");
    std::string body;
    std::size_t largest = 0;
    auto whole = (*call)->pumpBody(pair[0], closed, [&](std::string_view piece) {
      largest = std::max(largest, piece.size());
      body += piece;
      if (body.size() >= upstream.first.size()) {
        if (hangUp) {
          ::close(pair[1]);
          pair[1] = -1;
        } else {
          upstream.markSeen();
        }
      }
      return true;
    });
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(*whole, !hangUp);
    EXPECT_EQ(body, hangUp ? upstream.first : upstream.first + upstream.tail);
    EXPECT_LE(largest, maxBodyPiece);
    ::close(pair[0]);
    if (pair[1] >= 0) ::close(pair[1]);
    call->reset();  // before the upstream stops: the held stream lets go when the call has gone
  }
}

}  // namespace
}  // namespace quorvex::server
