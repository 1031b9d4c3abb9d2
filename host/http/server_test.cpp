#include "host/http/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <latch>
#include <mutex>
#include <vector>

#include "host/http/http_test_fixtures.h"
#include "host/http/security.h"

namespace quorvex::http {
namespace {

using namespace testing;

void echoBody(request& r, response& w) {
  if (r.path() == "/ignored") {
    w.setBody("ignored", "text/plain");
    return;
  }
  auto body = r.readBody(16);
  if (!body) {
    w.setStatus(400);
    w.setBody(body.error().text(), "text/plain");
    return;
  }
  w.setBody("got:[" + *body + "]", "text/plain");
}

// A gate that handlers wait at until the test opens it.
struct gate {
  void open() {
    std::lock_guard lock(mu);
    opened = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return opened; });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool opened = false;
};

TEST(Listen, BindsLoopbackAndReportsThePortBound) {
  runningServer s([](request&, response& w) { w.setBody("ok", "text/plain"); });
  EXPECT_GT(s.srv->port(), 0);
  EXPECT_EQ(s.srv->host(), "127.0.0.1:" + std::to_string(s.srv->port()));
  auto res = s.client().Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
}

TEST(Listen, APortInUseIsRefusedWithTheSystemsError) {
  runningServer first([](request&, response&) {});
  serverOptions same;
  same.port = first.srv->port();
  auto second = server::listen(same, [](request&, response&) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "listen tcp 127.0.0.1:" + std::to_string(first.srv->port()) +
                                       ": Address already in use");
}

TEST(Responses, CarryTheConfiguredHeadersEvenOnTheLibrarysOwnErrors) {
  runningServer s([](request&, response& w) { w.setBody("ok", "text/plain"); },
                  optionsWith({}, securityHeaders(localConsolePolicy)));
  rawConnection c(s.srv->port());
  c.send("NONSENSE\r\n\r\n");
  std::string reply = c.receive();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
  EXPECT_NE(reply.find("X-Frame-Options: DENY"), std::string::npos) << reply;

  auto res = s.client().Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), localConsolePolicy);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->get_header_value_count("Cache-Control"), 1u);
}

TEST(Responses, AThrowingHandlerAnswers500) {
  runningServer s([](request&, response&) { throw std::runtime_error("boom"); });
  auto res = s.client().Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
}

TEST(Responses, HeadGetsTheHeadersOfGetWithoutABody) {
  runningServer s([](request&, response& w) { w.setBody("twelve bytes", "text/plain"); });
  rawConnection c(s.srv->port());
  c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string reply = c.receive();
  EXPECT_EQ(occurrences(reply, "Content-Length: 12"), 2) << reply;
  EXPECT_EQ(occurrences(reply, "twelve bytes"), 1) << reply;
}

struct bodyCase {
  const char* name;
  std::string request;
  std::string expected;
};
void PrintTo(const bodyCase& c, std::ostream* os) { *os << c.name; }

class Bodies : public ::testing::TestWithParam<bodyCase> {};

// Each request is followed on the same connection by a second one, which must be answered as
// its own request: a body left half read would be parsed as the next request.
TEST_P(Bodies, AreReadThroughTheirLimitAndTheConnectionStaysInStep) {
  runningServer s(echoBody);
  rawConnection c(s.srv->port());
  c.send(GetParam().request + "POST /next HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
  std::string reply = c.receive();
  EXPECT_NE(reply.find(GetParam().expected), std::string::npos) << reply;
  EXPECT_NE(reply.find("got:[ok]"), std::string::npos) << reply;
  EXPECT_EQ(occurrences(reply, "HTTP/1.1 "), 2) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Server, Bodies,
    ::testing::Values(
        bodyCase{"atTheLimit",
                 "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n0123456789abcdef",
                 "got:[0123456789abcdef]"},
        bodyCase{"overTheLimit",
                 "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n0123456789abcdefg",
                 "http: request body too large"},
        bodyCase{"chunked",
                 "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                 "got:[abcde]"},
        bodyCase{"chunkedOverTheLimit",
                 "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n",
                 "http: request body too large"},
        bodyCase{"noLengthIsEmpty", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", "got:[]"},
        bodyCase{"unreadByTheHandler",
                 "PUT /ignored HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// Echoes what the handler sees of a request: its method and every value of the headers that
// admission judges.
void echoRequest(request& r, response& w) {
  std::string seen = "method=" + r.method();
  for (const char* name : {"Host", "Origin", "Sec-Fetch-Site"}) {
    for (std::string_view v : r.headers(name))
      seen += std::string(" ") + name + "=[" + std::string(v) + "]";
  }
  w.setBody(seen, "text/plain");
}

struct admittedCase {
  const char* name;
  std::string request;
  std::string seen;  // the handler's echo, or the status line when the handler never ran
};
void PrintTo(const admittedCase& c, std::ostream* os) { *os << c.name; }

class Requests : public ::testing::TestWithParam<admittedCase> {};

// Each request is followed on the same connection by a plain one, which must be answered as its
// own request.
TEST_P(Requests, ReachTheHandlerAsTheClientSentThem) {
  runningServer s(echoRequest);
  rawConnection c(s.srv->port());
  c.send(GetParam().request + "GET /next HTTP/1.1\r\nHost: next\r\n\r\n");
  std::string reply = c.receive();
  EXPECT_NE(reply.find(GetParam().seen), std::string::npos) << reply;
  EXPECT_NE(reply.find("method=GET Host=[next]"), std::string::npos) << reply;
  EXPECT_EQ(occurrences(reply, "HTTP/1.1 "), 2) << reply;
}

INSTANTIATE_TEST_SUITE_P(
    Server, Requests,
    ::testing::Values(
        // The library would answer methods it does not know with its own 400.
        admittedCase{"unknownMethod", "FOO / HTTP/1.1\r\nHost: x\r\n\r\n", "method=FOO Host=[x]"},
        admittedCase{"lowerCaseMethod", "get / HTTP/1.1\r\nHost: x\r\n\r\n", "method=get Host=[x]"},
        admittedCase{"methodWithSymbols", "M-SEARCH / HTTP/1.1\r\nHost: x\r\n\r\n",
                     "method=M-SEARCH Host=[x]"},
        admittedCase{"knownMethod", "OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n",
                     "method=OPTIONS Host=[x]"},
        // Values as sent: empty ones kept, nothing decoded, repeats all there.
        admittedCase{"emptyOrigin", "GET / HTTP/1.1\r\nHost: x\r\nOrigin:\r\n\r\n",
                     "method=GET Host=[x] Origin=[]"},
        admittedCase{"blankOrigin", "GET / HTTP/1.1\r\nHost: x\r\nOrigin: \t \r\n\r\n",
                     "method=GET Host=[x] Origin=[]"},
        admittedCase{"percentEscapes",
                     "GET / HTTP/1.1\r\nHost: 127.0.0.1%3A1\r\nOrigin: http://%78\r\n\r\n",
                     "method=GET Host=[127.0.0.1%3A1] Origin=[http://%78]"},
        admittedCase{"repeats",
                     "GET / HTTP/1.1\r\nHost: x\r\nSec-Fetch-Site: none\r\nhost: y\r\n"
                     "Sec-Fetch-Site: cross-site\r\n\r\n",
                     "method=GET Host=[x] Host=[y] Sec-Fetch-Site=[none] "
                     "Sec-Fetch-Site=[cross-site]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Requests, WithAMethodThatIsNoTokenGetTheLibrarys400) {
  runningServer s(echoRequest);
  rawConnection c(s.srv->port());
  c.send("F@O / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string reply = c.receive();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
  EXPECT_EQ(reply.find("method="), std::string::npos) << reply;
}

// No body bytes follow, so that the connection ends with a plain close.
TEST(Requests, WithTwoLengthsAreRefusedAndEndTheConnection) {
  for (std::string lengths : {"Content-Length: 0\r\nContent-Length: 0\r\n",
                              "Content-Length: 0\r\ncontent-length: 5\r\n"}) {
    SCOPED_TRACE(lengths);
    std::atomic<bool> handled = false;
    runningServer s([&](request&, response&) { handled = true; });
    rawConnection c(s.srv->port());
    c.send("POST / HTTP/1.1\r\nHost: x\r\n" + lengths + "\r\n");
    std::string reply = c.receive();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;  // no body
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(c.closedByPeer);
    EXPECT_FALSE(handled);
  }
}

// A handler may answer without reading the body; the status it chose is the one sent, also when
// the library then fails to read the multipart body it left.
TEST(Requests, TheHandlersStatusStandsWhateverTheBody) {
  auto multipart = [](std::string type, std::string body) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string part =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--b--\r\n";
  for (std::string sent : {multipart("multipart/form-data; boundary=b", "abc"),
                           multipart("multipart/form-data", "abc"),
                           multipart("multipart/form-data; boundary=b", part)}) {
    SCOPED_TRACE(sent);
    runningServer s([](request&, response& w) {
      w.setStatus(415);
      w.setBody("refused", "text/plain");
    });
    rawConnection c(s.srv->port());
    c.send(sent);
    std::string reply = c.receive();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 415")) << reply;
    EXPECT_TRUE(reply.ends_with("refused")) << reply;
  }
}

TEST(Streams, EachWriteReachesTheClientBeforeTheHandlerIsDone) {
  gate firstSeen;
  runningServer s([&](request&, response& w) {
    w.stream("text/event-stream", [&](streamWriter& out) {
      out.write("first\n");
      firstSeen.wait();  // the client must have the first piece while we are still here
      out.write("second\n");
    });
  });
  std::string received;
  auto res = s.client().Get("/", [&](const char* data, std::size_t n) {
    received.append(data, n);
    if (received == "first\n") firstSeen.open();
    return true;
  });
  firstSeen.open();  // in case the first piece never came alone
  ASSERT_TRUE(res);
  EXPECT_EQ(received, "first\nsecond\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
}

TEST(Streams, EndWhenTheServerStops) {
  std::latch started(1);
  std::atomic<bool> writerStopped = false;
  context::ptr stopping;  // the server's, set before the request is sent
  runningServer s([&](request&, response& w) {
    w.stream("text/plain", [&](streamWriter& out) {
      started.count_down();
      // A tick, then nothing until the server stops: only a write that sees the stop ends this.
      while (out.write("tick\n")) (void)stopping->sleepFor(1h);
      writerStopped = true;
    });
  });
  stopping = s.srv->stopping();
  std::thread reader([&] { s.client().Get("/", [](const char*, std::size_t) { return true; }); });
  started.wait();
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.stop(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(writerStopped);
  reader.join();
}

// The library's own pool has eight threads: a ninth request would wait behind eight streams.
TEST(Connections, EachHasAThreadOfItsOwn) {
  constexpr int streams = 12;
  gate release;
  std::mutex mu;
  std::condition_variable cv;
  int streaming = 0;
  runningServer s([&](request& r, response& w) {
    if (r.path() != "/stream") {
      w.setBody("page", "text/plain");
      return;
    }
    w.stream("text/plain", [&](streamWriter& out) {
      out.write("open\n");
      {
        std::lock_guard lock(mu);
        ++streaming;
        cv.notify_all();
      }
      release.wait();
    });
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < streams; ++i) {
    clients.emplace_back(
        [&] { s.client().Get("/stream", [](const char*, std::size_t) { return true; }); });
  }
  bool allStreaming;
  {
    std::unique_lock lock(mu);
    allStreaming = cv.wait_for(lock, 5s, [&] { return streaming == streams; });
  }
  auto c = s.client();
  c.set_read_timeout(2, 0);
  auto res = c.Get("/");
  release.open();
  for (auto& t : clients) t.join();
  EXPECT_TRUE(allStreaming);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "page");
}

// Waiting for the connections to end returns only once each connection's thread has ended,
// one still writing a stream included.
TEST(Connections, CanBeAwaitedUntilTheirThreadsHaveEnded) {
  gate release;
  std::latch streaming(1);
  std::atomic<bool> streamDone = false;
  runningServer s([&](request&, response& w) {
    w.stream("text/plain", [&](streamWriter& out) {
      out.write("open\n");
      streaming.count_down();
      release.wait();
      streamDone = true;
    });
  });
  std::thread client([&] { s.client().Get("/", [](const char*, std::size_t) { return true; }); });
  streaming.wait();
  std::atomic<bool> sawDone = false;
  std::latch waiting(1);
  std::thread waiter([&] {
    waiting.count_down();
    s.srv->awaitConnectionsEnded();
    sawDone = streamDone.load();
  });
  waiting.wait();
  release.open();
  waiter.join();
  client.join();
  EXPECT_TRUE(sawDone);
}

TEST(Connections, BeyondTheCapAreRefusedAtOnceAndASlotFreedIsUsedAgain) {
  limits capped;
  capped.maxConnections = 2;
  runningServer s([](request&, response& w) { w.setBody("ok", "text/plain"); },
                  optionsWith(capped));
  auto first = std::make_unique<rawConnection>(s.srv->port());
  rawConnection second(s.srv->port());
  // Both are served (and so counted) before the third arrives.
  for (rawConnection* c : {first.get(), &second}) {
    c->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c->receive(200ms).find("ok"), std::string::npos);
  }
  rawConnection third(s.srv->port());
  third.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string refused = third.receive(1s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_TRUE(third.closedByPeer);

  first.reset();
  // The server sees the close on its own time; a new connection is served once it has.
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    rawConnection next(s.srv->port());
    next.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    served = next.receive(200ms).find("ok") != std::string::npos;
  }
  EXPECT_TRUE(served);
}

// The threads of this process, or 0 where the system does not tell.
long threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  }
  return 0;
}

void answerOk(request&, response& w) { w.setBody("ok", "text/plain"); }

// Connections that hold a served request each, read to their reply.
std::vector<std::unique_ptr<rawConnection>> servedConnections(int port, int count) {
  std::vector<std::unique_ptr<rawConnection>> served;
  for (int i = 0; i < count; ++i) {
    served.push_back(std::make_unique<rawConnection>(port));
    served.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(served.back()->receive(200ms).find("ok"), std::string::npos);
  }
  return served;
}

// Refused clients that keep sending a byte every 30 ms, less than any single wait for more: none
// gets a thread of its own, and each is closed once the drain's total time is over instead of
// being drained for as long as it sends.
TEST(Connections, BeyondTheCapTakeNoThreadEachAndAreClosedThoughTheyKeepSending) {
  if (threadsOfThisProcess() == 0) GTEST_SKIP() << "no thread count on this system";
  limits capped;
  capped.maxConnections = 2;
  runningServer s(answerOk, optionsWith(capped));
  auto served = servedConnections(s.srv->port(), 2);
  const long before = threadsOfThisProcess();

  constexpr int refusedCount = 40;
  std::vector<std::unique_ptr<rawConnection>> refused;
  for (int i = 0; i < refusedCount; ++i) {
    refused.push_back(std::make_unique<rawConnection>(s.srv->port()));
    refused.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  std::vector<std::string> replies(refusedCount);
  // The 503 comes with the end of the server's sending side; a send fails only once the server
  // has closed the socket and answered a byte with a reset.
  std::vector<char> gone(refusedCount, false);
  long most = before;
  // Bounds the test only: the server's drain time is far shorter.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       std::count(gone.begin(), gone.end(), false) > 0 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(30ms)) {
    for (int i = 0; i < refusedCount; ++i) {
      if (gone[i]) continue;
      gone[i] = !refused[i]->send("X");
      if (!refused[i]->closedByPeer) replies[i] += refused[i]->receive(0ms);
    }
    most = std::max(most, threadsOfThisProcess());
  }
  EXPECT_LE(most, before + 2) << "threads before the refused clients: " << before;
  EXPECT_EQ(std::count(gone.begin(), gone.end(), false), 0) << "still drained";
  for (int i = 0; i < refusedCount; ++i) {
    EXPECT_TRUE(replies[i].starts_with("HTTP/1.1 503 ")) << i << ": " << replies[i];
  }
}

// How many of the connections the server has closed, once at least `least` are or the limit
// has passed.
int closedOnceAtLeast(std::vector<std::unique_ptr<rawConnection>>& conns, int least,
                      std::chrono::milliseconds limit) {
  int closed = 0;
  for (auto until = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(10ms)) {
    closed = 0;
    for (auto& c : conns) {
      if (!c->closedByPeer) c->receive(0ms);
      closed += c->closedByPeer ? 1 : 0;
    }
    if (closed >= least || std::chrono::steady_clock::now() >= until) return closed;
  }
}

// Clients that send half a request's headers and wait: beyond four of them, those that have waited
// longest are closed as more come, so that a whole request is still served. A kept-alive
// connection between its requests is no header reader and stays.
TEST(Connections, HoldingHalfSentHeadersCannotCrowdOutAWholeRequest) {
  limits l;
  l.maxConnections = 8;
  l.headerReaders = 4;
  l.headerRead = 60s;  // so that only the newer ones' coming can close the half-sent ones
  runningServer s(answerOk, optionsWith(l));
  auto kept = servedConnections(s.srv->port(), 1);

  constexpr int holding = 16;
  std::vector<std::unique_ptr<rawConnection>> half;
  for (int i = 0; i < holding; ++i) {
    half.push_back(std::make_unique<rawConnection>(s.srv->port()));
    half.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  EXPECT_EQ(closedOnceAtLeast(half, holding - 4, 2s), holding - 4);
  // and no more than those: the four left are still read
  EXPECT_EQ(closedOnceAtLeast(half, holding - 3, 100ms), holding - 4);

  rawConnection whole(s.srv->port());
  whole.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string reply = whole.receive(1s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
  // Reading it made one reader too many: one more of the half-sent ones went.
  EXPECT_EQ(closedOnceAtLeast(half, holding - 3, 2s), holding - 3);

  kept[0]->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(kept[0]->receive(200ms).find("ok"), std::string::npos);
}

// The Keep-Alive header's count is the number of requests the connection really serves: the
// last of them says it closes, and the connection ends after it.
TEST(Connections, ServeTheRequestsThatTheirKeepAliveHeaderPromises) {
  limits l;
  l.requestsPerConnection = 3;
  runningServer s([](request&, response& w) { w.setBody("ok", "text/plain"); }, optionsWith(l));
  rawConnection c(s.srv->port());
  std::string four;
  for (int i = 0; i < 4; ++i) four += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  c.send(four);
  std::string reply = c.receive();
  EXPECT_EQ(occurrences(reply, "HTTP/1.1 200"), 3) << reply;
  EXPECT_EQ(occurrences(reply, "Keep-Alive: timeout=30, max=3\r\n"), 2) << reply;
  EXPECT_EQ(occurrences(reply, "Connection: close\r\n"), 1) << reply;
  EXPECT_GT(reply.find("Connection: close\r\n"), reply.rfind("Keep-Alive:")) << reply;
  EXPECT_TRUE(c.closedByPeer);
}

// Descriptors of this process, taken until none is left, and given back at the end.
class descriptorsUsedUp {
 public:
  descriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // A low limit, so that few need to be taken.
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 64);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0 || (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
      taken_.push_back(fd);
    }
  }
  ~descriptorsUsedUp() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Without a free descriptor the server cannot take the connection in; it answers 503 at once
// instead of leaving the client waiting, and serves again as soon as descriptors are free.
TEST(Connections, AreRefusedAtOnceWhenTheProcessHasNoDescriptorLeft) {
  runningServer s([](request&, response& w) { w.setBody("ok", "text/plain"); });
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s.srv->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  {
    descriptorsUsedUp full;
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(client, get.data(), get.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(get.size()));
    // Blocks until the server answers and closes; a guard against a hang, not a measure.
    pollfd p{client, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 10000) > 0) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(client);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 ")) << reply;
  auto res = s.client().Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
}

TEST(Limits, HeadersThatDoNotArriveInTimeEndTheConnection) {
  runningServer s([](request&, response&) {}, optionsWith(limitsWith(&limits::headerRead, 300ms)));
  rawConnection silent(s.srv->port());
  silent.send("GET / HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(silent.closesWithin(3s));

  // A client dripping one byte at a time keeps every single read short, but not the total.
  rawConnection drip(s.srv->port());
  drip.send("GET / HTTP/1.1\r\nHost: x\r\n");
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = !drip.send("X-A: b\r\n") || drip.closesWithin(20ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Limits, AnIdleConnectionIsClosedAfterTheIdleTime) {
  runningServer s([](request&, response& w) { w.setBody("ok", "text/plain"); },
                  optionsWith(limitsWith(&limits::idle, 300ms)));
  rawConnection c(s.srv->port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(c.receive(100ms).find("ok"), std::string::npos);
  EXPECT_TRUE(c.closesWithin(3s));
}

TEST(Limits, AReaderThatStopsReadingIsCutAfterTheWriteTime) {
  std::latch answered(1);
  runningServer s(
      [&](request&, response& w) {
        w.setBody(std::string(64 << 20, 'x'), "text/plain");
        answered.count_down();
      },
      optionsWith(limitsWith(&limits::responseWrite, 300ms)));
  rawConnection c(s.srv->port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Not reading: once the answer is made (slow under the sanitizers), the server's writes stall
  // and it gives up after 300 ms. A shutdown lets a busy connection finish and cuts it only at
  // its own limit, so one that ends in time was ended by the write limit.
  answered.wait();
  EXPECT_TRUE(s.stop(30s)) << "still writing to a reader that reads nothing";
  std::string got = c.receive(1s);
  EXPECT_TRUE(c.closedByPeer);
  EXPECT_LT(got.size(), std::size_t{64 << 20});
}

TEST(Shutdown, EndsIdleConnectionsAtOnceAndLetsBusyOnesFinish) {
  gate release;
  std::latch busy(1);
  runningServer s([&](request& r, response& w) {
    if (r.path() == "/slow") {
      busy.count_down();
      release.wait();
    }
    w.setBody("done", "text/plain");
  });
  rawConnection idle(s.srv->port());
  idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(idle.receive(100ms).find("done"), std::string::npos);

  rawConnection slow(s.srv->port());
  slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  busy.wait();

  result<> stopped;
  std::thread stopper([&] { stopped = s.srv->shutdown(5s); });
  EXPECT_TRUE(idle.closesWithin(1s));
  release.open();
  std::string reply = slow.receive();
  EXPECT_NE(reply.find("done"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  stopper.join();
  EXPECT_TRUE(stopped);
  s.serving.join();
  EXPECT_TRUE(s.served);
  EXPECT_THROW(rawConnection{s.srv->port()}, std::runtime_error);  // no longer accepting
}

TEST(Shutdown, CutsWhatIsStillOpenAtTheDeadline) {
  gate release;
  std::latch busy(1);
  runningServer s([&](request&, response&) {
    busy.count_down();
    release.wait();
  });
  rawConnection c(s.srv->port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  busy.wait();
  auto r = s.srv->shutdown(200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isDeadline());
  release.open();
  s.serving.join();
  EXPECT_TRUE(s.served);
}

TEST(Shutdown, BeforeServingMakesServeReturnAtOnce) {
  auto s = server::listen({}, [](request&, response&) {});
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->shutdown(1s));
  EXPECT_TRUE((*s)->serve());
}

}  // namespace
}  // namespace quorvex::http
