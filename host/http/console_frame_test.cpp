// The console frame with values other than the demo console's: each refusal's status and body
// come from the values, the relay path bypasses the session gate, and the stops end serving.
#include "host/http/console_frame.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "host/http/security.h"

namespace quorvex::http {
namespace {

using namespace std::chrono_literals;

// Values in which every refusal differs from the demo console's: empty bodies, 403 for the
// method, CSRF and type, a prefix check of the type, dots kept in the cookie name.
consoleValues otherValues() {
  // An empty text makes refuse() set the status alone, with no JSON body. With no close delay, the
  // stop after "/api/close" holds up no test.
  return {
      .cookiePrefix = "quorvex_runtime_",
      .cookieReplaced = ":",
      .contentPolicy = runtimeConsolePolicy,
      .limits = {},
      .bodyLimit = 8192,
      .typeCheck = jsonType::prefix,
      .methodRefused = {403, ""},
      .unknownGet = {404, ""},
      .csrfRefused = {403, ""},
      .typeRefused = {403, ""},
      .unknownPost = {404, ""},
      .closeDelay = clock::duration::zero(),
      .notice = "Keep going.",
  };
}

// {"name": string} only.
result<std::string> nameOf(const json::value& body) {
  std::string name;
  json::recordOptions strict;
  // Strict decoding refuses members not listed, so {"profile":"x"} ends as 400. A missing name is
  // accepted: the unknownPost case sends {} and gets as far as the path lookup, which answers 404.
  strict.strict = true;
  if (auto d = json::decodeRecord(body, {json::textField("name", name)}, strict); !d) {
    return fail(d.error());
  }
  return name;
}

// The action body {"name":"ann"} padded with blanks to size bytes.
std::string paddedTo(std::size_t size) {
  std::string body = R"({"name":"ann"})";
  // The blanks go before the closing brace, where JSON allows them, so the name decodes unchanged.
  // The unpadded body has 14 bytes: for 8192, 8178 blanks are inserted at index 13. A size below
  // 14 would wrap around.
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

// A frame that listens from SetUp on but serves only once a test calls serve() or run(), so that a
// test can choose how serving starts. Actions and callbacks leave their traces in the members,
// which the test reads afterwards.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<postAction<std::string>> actions = {
        {"/api/greet",
         [this](const std::string& name) -> result<> {
           // Fails before the name is stored, so greeted shows successful actions only.
           if (name == "nobody") return fail("no such person");
           greeted = name;
           return {};
         }},
    };
    consoleRoutes routes{
        .state =
            [] {
              return json::object{{"ok", true}};
            },
        .gets = {{"/api/identity",
                  [] {
                    return json::object{{"id", "x"}};
                  }}},
        .posts = actionTable<std::string>(nameOf, std::move(actions)),
        .errorText = [](const error& e) { return "failed: " + e.text(); },
        .close = [this] { ++closes; },
        .stopping = [this] { ++stops; },
        .relay = [](request&, response& w) { w.setBody("relayed", "text/plain"); },
    };
    // Port 0 lets the system pick a free port; host() and cookieName() depend on it, so requests
    // can be built only after this call.
    auto f = consoleFrame::listen(otherValues(), std::move(routes), token, 0);
    ASSERT_TRUE(f) << f.error().text();
    frame = std::move(*f);
  }
  void TearDown() override {
    // The stop comes before the join, because serve() returns only once serving has ended. The
    // frame is null if listening failed or the test has destroyed it, and the thread may have been
    // joined already.
    if (frame) frame->stop();
    if (serving.joinable()) serving.join();
  }
  void serve() {
    serving = std::thread([this] { served = frame->serve(); });
  }

  httplib::Result send(const std::string& method, const std::string& path, httplib::Headers headers,
                       std::string body = "") {
    httplib::Client client("127.0.0.1", frame->port());
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = std::move(body);
    req.headers = std::move(headers);
    // The cross-site check compares with the frame's own host, so the header is given explicitly.
    req.headers.emplace("Host", frame->host());
    return client.send(req);
  }
  // The headers that pass every gate of an action: the same token serves as cookie and as CSRF
  // value, and the charset parameter is allowed by the prefix check.
  httplib::Headers session() const {
    return {{"Cookie", frame->cookieName() + "=" + token},
            {"X-QUORVEX-CSRF", token},
            {"Content-Type", "application/json; charset=utf-8"}};
  }

  // As long as the wrong cookie of 64 b's below, so that case differs in content and not in
  // length.
  const std::string token = std::string(64, 'a');
  std::unique_ptr<consoleFrame> frame;
  std::thread serving;
  // Written on the serving thread; read it only after joining that thread.
  result<> served;
  std::string greeted;
  // Counted on the server's threads and tasks while the test may read them, hence atomic.
  std::atomic<int> closes = 0;
  std::atomic<int> stops = 0;
};

TEST_F(Frame, AnswersWithTheStatusesAndBodiesOfItsValues) {
  serve();
  auto without = [&](std::string header) {
    auto h = session();
    h.erase(header);
    return h;
  };
  auto with = [&](std::string header, std::string value) {
    auto h = session();
    // Headers is a multimap: without the erase, emplace would add a second value beside the valid
    // one.
    h.erase(header);
    h.emplace(header, value);
    return h;
  };
  // Each case breaks one condition of a valid request, or two to show which check comes first:
  // "[]" sent to an unknown path gives 400, not 404, since the body is decoded before the path is
  // looked up. HEAD under "/api/" passes the session gate and is then refused as a method, while
  // DELETE of "/" reaches the page files and gets their 405.
  struct {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"state", "GET", "/api/state", session(), "", 200, "{\"ok\":true}\n"},
      {"bootstrap", "GET", "/api/bootstrap", session(), "", 200, "{\"csrf\":\"" + token + "\"}\n"},
      {"furtherGet", "GET", "/api/identity", session(), "", 200, "{\"id\":\"x\"}\n"},
      {"noCookie", "GET", "/api/state", without("Cookie"), "", 403,
       "{\"error\":\"Open the local console again.\"}\n"},
      {"wrongCookie", "GET", "/api/state",
       with("Cookie", frame->cookieName() + "=" + std::string(64, 'b')), "", 403,
       "{\"error\":\"Open the local console again.\"}\n"},
      // Another server on 127.0.0.1 set one of the name with a narrower path: it comes first.
      {"anotherServersCookieFirst", "GET", "/api/state",
       with("Cookie", frame->cookieName() + "=x; " + frame->cookieName() + "=" + token), "", 200,
       "{\"ok\":true}\n"},
      {"unknownGet", "GET", "/api/nothing", session(), "", 404, ""},
      {"head", "HEAD", "/api/state", session(), "", 403, ""},
      {"delete", "DELETE", "/api/greet", session(), "{}", 403, ""},
      {"noCsrf", "POST", "/api/greet", without("X-QUORVEX-CSRF"), "{}", 403, ""},
      {"textPlain", "POST", "/api/greet", with("Content-Type", "text/plain"), "{}", 403, ""},
      // The prefix check is exact: capitals do not pass it.
      {"capitals", "POST", "/api/greet", with("Content-Type", "Application/JSON"), "{}", 403, ""},
      {"action", "POST", "/api/greet", session(), R"({"name":"ann"})", 200, "{\"ok\":true}\n"},
      {"failedAction", "POST", "/api/greet", session(), R"({"name":"nobody"})", 409,
       "{\"error\":\"failed: no such person\"}\n"},
      {"unknownMember", "POST", "/api/greet", session(), R"({"profile":"x"})", 400,
       "{\"error\":\"Invalid request.\"}\n"},
      {"emptyBody", "POST", "/api/greet", session(), "", 400, "{\"error\":\"Invalid request.\"}\n"},
      {"atTheLimit", "POST", "/api/greet", session(), paddedTo(8192), 200, "{\"ok\":true}\n"},
      {"overTheLimit", "POST", "/api/greet", session(), paddedTo(8193), 400,
       "{\"error\":\"Invalid request.\"}\n"},
      {"unknownPost", "POST", "/api/state", session(), "{}", 404, ""},
      {"badBodyBeforeUnknownPath", "POST", "/api/nothing", session(), "[]", 400,
       "{\"error\":\"Invalid request.\"}\n"},
      {"relayWithoutCookie", "POST", "/v1/messages", {}, "anything", 200, "relayed"},
      {"pageDelete", "DELETE", "/", {}, "", 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = send(c.method, c.path, c.headers, c.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.reply);
    // Checked for refusals and relayed replies too, as the server sets the header on each reply.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), runtimeConsolePolicy);
  }
  EXPECT_EQ(greeted, "ann");
}

TEST_F(Frame, TheCrossSiteCheckComesBeforeTheRelay) {
  serve();
  httplib::Client client("127.0.0.1", frame->port());
  auto res = client.Post("/v1/messages", {{"Host", "localhost:" + std::to_string(frame->port())}},
                         "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, "{\"error\":\"Requests from other sites are blocked.\"}\n");
}

TEST_F(Frame, TheCookieNameKeepsWhatTheValuesDoNotReplace) {
  EXPECT_EQ(frame->cookieName(), "quorvex_runtime_127.0.0.1_" + std::to_string(frame->port()));
  consoleValues demo = otherValues();
  demo.cookiePrefix = "p_";
  demo.cookieReplaced = ".:";
  EXPECT_EQ(consoleCookieName(demo, "127.0.0.1:80"), "p_127_0_0_1_80");
}

TEST_F(Frame, CloseRepliesThenStops) {
  serve();
  // No action has this path, so the table reports noAction; servePost tests for the close path
  // before it would answer that with 404. The body must still decode.
  auto res = send("POST", "/api/close", session(), "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"closed\":true}\n");
  // Joined without calling stop(): the thread ends only if the close request itself stopped the
  // server.
  serving.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(stops, 1);
}

TEST_F(Frame, RunPrintsTheAddressAndStopsOnTheSignal) {
  struct {
    const char* name;
    bool signalBeforeRun;
  } cases[] = {{"signalWhileServing", false}, {"signalBeforeServing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh frame; in the first one this replaces the frame that the fixture has
    // already made.
    SetUp();
    auto signal = context::withCancel(context::background());
    // The signal is already cancelled when run() begins, and run() must still print the address
    // and return.
    if (c.signalBeforeRun) signal->cancel();
    std::ostringstream out;
    std::thread running(
        [&] { served = frame->run({.open = false, .opening = nullptr, .stop = signal}, out); });
    if (!c.signalBeforeRun) {
      // Serving: a request is answered before the signal comes. The socket listens from
      // listen() on, so the request waits in its queue until serving begins.
      httplib::Client client("127.0.0.1", frame->port());
      // Sent without a cookie, so the session gate refuses it; any reply is enough to show that
      // serving has begun.
      auto res = client.Get("/api/state", {{"Host", frame->host()}});
      EXPECT_TRUE(res) << httplib::to_string(res.error());
      signal->cancel();
    }
    running.join();
    EXPECT_TRUE(served);
    EXPECT_GE(stops, 1);
    EXPECT_EQ(out.str(), "Local Console: " + frame->url() + "\nKeep going.\n");
    // Destroying the frame joins its tasks, so none can still count a stop after the counter is
    // reset. It also leaves TearDown no frame to stop.
    frame.reset();
    stops = 0;
  }
}

TEST(IdleSince, CountsOnlyMoreThanTheIdleTime) {
  struct {
    const char* name;
    clock::duration ago;
    bool idle;
  } cases[] = {
      {"justRead", clock::duration::zero(), false},
      {"almost", idleStop - 1s, false},
      {"over", idleStop + 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idleSince(clock::now() - c.ago), c.idle);
  }
}

}  // namespace
}  // namespace quorvex::http
