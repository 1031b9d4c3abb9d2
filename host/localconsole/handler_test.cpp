// The demo console's HTTP interface through a real socket: admission in its order, the action
// table and closing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <thread>

#include "host/common/test_clock.h"
#include "host/localconsole/localconsole_test_fixtures.h"
#include "host/localconsole/run.h"

namespace quorvex::localconsole {
namespace {

using namespace testing;

// "wrong" sends a token of the right length with another last character; "none" leaves the header
// out.
enum class credential { none, good, wrong };

// The defaults describe a request that is accepted, a GET of the state with both credentials, so a
// case needs to change just what it tests.
struct call {
  std::string method = "GET";
  std::string path = "/api/state";
  credential cookie = credential::good;
  credential csrf = credential::good;
  std::optional<std::string> contentType = "application/json";
  std::string body;
  std::optional<std::string> host;  // default: the console's own
  std::optional<std::string> origin;
  std::optional<std::string> fetchSite;
  // A pair may repeat a header already sent, which is how the cases with doubled headers are made.
  std::vector<std::pair<std::string, std::string>> extra;  // sent after the others
};

// A demo console served on 127.0.0.1 in its frame, as runLocalConsole serves it.
class servedConsole : public consoleTest {
 protected:
  // A fatal failure here skips the test body but still runs TearDown, which therefore has to cope
  // with a missing frame or a thread that never started.
  void SetUp() override {
    console = start();
    ASSERT_TRUE(console);
    // Port 0 lets the system choose a free port, so tests can run side by side; the port is read
    // back from the frame.
    auto f = http::consoleFrame::listen(consoleValues(), console->routes(), console->token(), 0);
    ASSERT_TRUE(f);
    frame = std::move(*f);
    // serve() blocks until the server stops, so it needs a thread of its own.
    serving = std::thread([this] { served = frame->serve(); });
  }
  void TearDown() override {
    // Stopping must precede the join, since it is what makes serve() return. A test may have
    // joined the thread already, hence the joinable check.
    if (frame) frame->stop();
    if (serving.joinable()) serving.join();
    frame.reset();  // joins its tasks while the console they may call still exists
    console.reset();
  }

  // Builds the request by hand instead of using the client's Get or Post, so that any method name
  // and any set of headers can be sent.
  httplib::Result send(const call& c) {
    httplib::Client client("127.0.0.1", frame->port());
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    req.headers.emplace("Host", c.host.value_or(frame->host()));
    if (c.origin) req.headers.emplace("Origin", *c.origin);
    if (c.fetchSite) req.headers.emplace("Sec-Fetch-Site", *c.fetchSite);
    if (c.cookie != credential::none) {
      // The unrelated cookie in front shows that the session cookie is found by its name and not
      // by its position.
      req.headers.emplace("Cookie", "other=1; " + frame->cookieName() + "=" + value(c.cookie));
    }
    if (c.csrf != credential::none) req.headers.emplace("X-QUORVEX-CSRF", value(c.csrf));
    if (c.contentType) req.headers.emplace("Content-Type", *c.contentType);
    // The headers are a multimap, so emplace adds a second "Host" beside the first instead of
    // replacing it.
    for (const auto& [name, value] : c.extra) req.headers.emplace(name, value);
    return client.send(req);
  }
  std::string value(credential c) const {
    std::string wrong = console->token();
    // Changes the last character alone, "...a0" to "...a1". The lengths stay equal, so the refusal
    // must come from comparing the content, to its very end.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    return c == credential::good ? console->token() : wrong;
  }

  std::unique_ptr<localConsole> console;
  std::unique_ptr<http::consoleFrame> frame;
  std::thread serving;
  // Written by the serving thread, so it may be read only after that thread has been joined.
  result<> served;
};

// A marker and not a real body: the state varies with the case, so the test then checks just the
// beginning of the reply.
constexpr const char* theState = "<state>";

struct admissionCase {
  const char* name;
  // A function of the host, because the port is not known until the fixture listens, while the
  // parameters are created before any test runs.
  std::function<call(const std::string& host)> request;
  int status;
  std::string body;  // theState: a state object
};
// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const admissionCase& c, std::ostream* os) { *os << c.name; }

class Admission : public servedConsole, public ::testing::WithParamInterface<admissionCase> {};

// Each case runs against a fresh console and server, so an action in one case cannot affect
// another.
TEST_P(Admission, AnswersWithTheStatusAndBodyOfItsStep) {
  auto res = send(GetParam().request(frame->host()));
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, GetParam().status);
  if (GetParam().body == theState) {
    // The first two members suffice to tell a state from an error object, and they also pin the
    // order in which members are written.
    EXPECT_TRUE(res->body.starts_with("{\"demo\":true,\"isolated\":true,")) << res->body;
  } else {
    EXPECT_EQ(res->body, GetParam().body);
  }
  // Whatever the outcome, the security headers are there.
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
            "img-src 'self' data:; font-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
            "form-action 'self'");
}

// Takes the call by value, so a case changes its own copy of the defaults and can return it in one
// expression.
call with(call c, std::function<void(call&)> change) {
  change(c);
  return c;
}
// "{}" is the smallest accepted body and leaves the profile id empty, which suits the actions that
// need none.
call postOf(std::string path, std::string body = "{}") {
  call c;
  c.method = "POST";
  c.path = std::move(path);
  c.body = std::move(body);
  return c;
}

// The expected bodies are spelled out, final newline included, instead of being taken from the
// console's constants, so a change of wording shows up here.
const std::string blocked = "{\"error\":\"Requests from other sites are blocked.\"}\n";
const std::string stale = "{\"error\":\"Open the local console again.\"}\n";
const std::string csrf = "{\"error\":\"Session verification failed.\"}\n";
const std::string format = "{\"error\":\"Request format not supported.\"}\n";
const std::string invalid = "{\"error\":\"Invalid request.\"}\n";
const std::string noAction = "{\"error\":\"Action not found.\"}\n";
const std::string badMethod = "{\"error\":\"Method not supported.\"}\n";

// The spaces go between the braces: paddedTo(1024) inserts 1022 of them and is still an empty
// object. The size must be at least 2, or the unsigned subtraction wraps around.
std::string paddedTo(std::size_t size) {
  std::string body = "{}";
  body.insert(1, size - body.size(), ' ');
  return body;
}

INSTANTIATE_TEST_SUITE_P(
    Console, Admission,
    ::testing::Values(
        // The same-origin gate comes first, for page and API alike.
        admissionCase{"localhostPage",
                      [](const std::string& h) {
                        return with({}, [&](call& c) {
                          c.path = "/";
                          c.host = "localhost:" + h.substr(h.find(':') + 1);
                        });
                      },
                      403, blocked},
        admissionCase{"originWithAnotherPort",
                      [](const std::string&) {
                        // The address is right and the port is not. Another port is another
                        // origin, so a different local server's page must be refused.
                        return with(postOf("/api/reconnect"),
                                    [](call& c) { c.origin = "http://127.0.0.1:1"; });
                      },
                      403, blocked},
        admissionCase{"crossSite",
                      [](const std::string&) {
                        return with({}, [](call& c) { c.fetchSite = "cross-site"; });
                      },
                      403, blocked},
        admissionCase{"emptyOrigin",
                      [](const std::string&) {
                        // An empty Origin is a header that is present, and must not be treated
                        // like a missing one, which is allowed.
                        return with(postOf("/api/reconnect"), [](call& c) { c.origin = ""; });
                      },
                      403, blocked},
        admissionCase{"percentEscapedOrigin",
                      [](const std::string& h) {
                        return with(postOf("/api/reconnect"), [&](call& c) {
                          c.origin = "http://127.0.0.1%3A" + h.substr(h.find(':') + 1);
                        });
                      },
                      403, blocked},
        // A repeated Host, Origin or Sec-Fetch-Site is refused, whatever its values.
        admissionCase{"twoHosts",
                      [](const std::string& h) {
                        // Both values are the correct host, so it is the repetition alone that is
                        // refused.
                        return with({}, [&](call& c) { c.extra = {{"Host", h}}; });
                      },
                      403, blocked},
        admissionCase{"twoOrigins",
                      [](const std::string& h) {
                        // Again both values would pass on their own.
                        return with(postOf("/api/reconnect"), [&](call& c) {
                          c.origin = "http://" + h;
                          c.extra = {{"Origin", "http://" + h}};
                        });
                      },
                      403, blocked},
        admissionCase{"crossSiteSecond",
                      [](const std::string&) {
                        // The first value would be accepted. A check that read just the first
                        // header would let this request through.
                        return with({}, [](call& c) {
                          c.fetchSite = "same-origin";
                          c.extra = {{"Sec-Fetch-Site", "cross-site"}};
                        });
                      },
                      403, blocked},
        admissionCase{"unknownMethodCrossSite",
                      [](const std::string&) {
                        // The unknown method alone would give 405, so the 403 proves that the
                        // origin gate runs before the method check.
                        return with({}, [](call& c) {
                          c.method = "FOO";
                          c.path = "/";
                          c.fetchSite = "cross-site";
                        });
                      },
                      403, blocked},
        admissionCase{"sameOriginPost",
                      [](const std::string& h) {
                        // The counterpart to the refusals above: the console's own origin passes,
                        // and the other checks then let the action run.
                        return with(postOf("/api/reconnect"),
                                    [&](call& c) { c.origin = "http://" + h; });
                      },
                      200, theState},
        admissionCase{
            "sameSiteWithoutOrigin",
            [](const std::string&) { return with({}, [](call& c) { c.fetchSite = "same-site"; }); },
            200, theState},
        admissionCase{
            "fetchSiteNone",
            [](const std::string&) { return with({}, [](call& c) { c.fetchSite = "none"; }); }, 200,
            theState},
        // Then the session cookie, for every API path.
        admissionCase{"stateWithoutCookie",
                      [](const std::string&) {
                        return with({}, [](call& c) { c.cookie = credential::none; });
                      },
                      403, stale},
        admissionCase{"stateWithWrongCookie",
                      [](const std::string&) {
                        // Gets the same text as a missing cookie, so the reply does not tell the
                        // two apart.
                        return with({}, [](call& c) { c.cookie = credential::wrong; });
                      },
                      403, stale},
        admissionCase{"postWithoutCookie",
                      [](const std::string&) {
                        // The path does not exist, yet the answer is 403 and not 404, because the
                        // cookie is checked before the action is looked up.
                        return with(postOf("/api/nothing"),
                                    [](call& c) { c.cookie = credential::none; });
                      },
                      403, stale},
        // Methods under /api/.
        admissionCase{
            "headOfState",
            [](const std::string&) { return with({}, [](call& c) { c.method = "HEAD"; }); }, 405,
            ""},
        admissionCase{
            "getOfAnAction",
            [](const std::string&) { return with({}, [](call& c) { c.path = "/api/select"; }); },
            405, badMethod},
        admissionCase{
            "getOfAnUnknownPath",
            [](const std::string&) { return with({}, [](call& c) { c.path = "/api/nothing"; }); },
            405, badMethod},
        admissionCase{
            "unknownMethodOfState",
            [](const std::string&) { return with({}, [](call& c) { c.method = "FOO"; }); }, 405,
            badMethod},
        admissionCase{"unknownMethodWithoutCookie",
                      [](const std::string&) {
                        // With a cookie this method gives 405; without one, the cookie check
                        // answers first.
                        return with({}, [](call& c) {
                          c.method = "FOO";
                          c.cookie = credential::none;
                        });
                      },
                      403, stale},
        admissionCase{
            "deleteOfState",
            [](const std::string&) { return with({}, [](call& c) { c.method = "DELETE"; }); }, 405,
            badMethod},
        // Checks of a POST, in order.
        admissionCase{"noCsrf",
                      [](const std::string&) {
                        // The body is wrong as well. A 403 instead of a 400 shows that the token
                        // is checked before the body is parsed.
                        return with(postOf("/api/reconnect", "not json"),
                                    [](call& c) { c.csrf = credential::none; });
                      },
                      403, csrf},
        admissionCase{"wrongCsrf",
                      [](const std::string&) {
                        return with(postOf("/api/reconnect"),
                                    [](call& c) { c.csrf = credential::wrong; });
                      },
                      403, csrf},
        admissionCase{"textPlain",
                      [](const std::string&) {
                        // Here the token is right, and the type is refused before the unparsable
                        // body could give a 400.
                        return with(postOf("/api/reconnect", "not json"),
                                    [](call& c) { c.contentType = "text/plain"; });
                      },
                      415, format},
        admissionCase{"multipart",
                      [](const std::string&) {
                        // An HTML form can send this type across sites without a preflight
                        // request; the console takes JSON alone.
                        return with(postOf("/api/reconnect", "--b--\r\n"), [](call& c) {
                          c.contentType = "multipart/form-data; boundary=b";
                        });
                      },
                      415, format},
        admissionCase{"multipartWithoutBoundary",
                      [](const std::string&) {
                        // A type without its boundary is malformed, but the answer is still the
                        // 415 of a wrong type and not a 400 for the body.
                        return with(postOf("/api/reconnect", "x"),
                                    [](call& c) { c.contentType = "multipart/form-data"; });
                      },
                      415, format},
        admissionCase{"noContentType",
                      [](const std::string&) {
                        // A missing type is refused like a wrong one, even though the empty body
                        // would also be invalid.
                        return with(postOf("/api/reconnect", ""),
                                    [](call& c) { c.contentType.reset(); });
                      },
                      415, format},
        admissionCase{"capitalsAndCharset",
                      [](const std::string&) {
                        // Media types ignore case, and the parameter after the semicolon is not
                        // part of the comparison.
                        return with(postOf("/api/reconnect"), [](call& c) {
                          c.contentType = "Application/JSON; charset=UTF-8";
                        });
                      },
                      200, theState},
        admissionCase{"bodyAtTheLimit",
                      [](const std::string&) { return postOf("/api/reconnect", paddedTo(1024)); },
                      200, theState},
        admissionCase{"bodyOverTheLimit",
                      [](const std::string&) { return postOf("/api/reconnect", paddedTo(1025)); },
                      400, invalid},
        admissionCase{"unknownMember",
                      [](const std::string&) {
                        // The known member is valid, so it is the extra "x" that makes the strict
                        // decoder refuse the body.
                        return postOf("/api/reconnect", R"({"profile_id":"daily","x":1})");
                      },
                      400, invalid},
        admissionCase{"twoValues",
                      [](const std::string&) { return postOf("/api/reconnect", "{}{}"); }, 400,
                      invalid},
        admissionCase{"trailingWhiteSpace",
                      [](const std::string&) { return postOf("/api/reconnect", "{} \n\t "); }, 200,
                      theState},
        admissionCase{"null", [](const std::string&) { return postOf("/api/reconnect", "null"); },
                      200, theState},
        admissionCase{"emptyBody", [](const std::string&) { return postOf("/api/reconnect", ""); },
                      400, invalid},
        admissionCase{"anArray", [](const std::string&) { return postOf("/api/reconnect", "[]"); },
                      400, invalid},
        admissionCase{
            "aNumberForTheId",
            [](const std::string&) { return postOf("/api/reconnect", R"({"profile_id":5})"); }, 400,
            invalid},
        admissionCase{"postOfState", [](const std::string&) { return postOf("/api/state"); }, 404,
                      noAction},
        admissionCase{"postOfUnknownAction",
                      [](const std::string&) { return postOf("/api/nothing"); }, 404, noAction},
        // Page files.
        admissionCase{"putOfThePage",
                      [](const std::string&) {
                        // The page's refusals have an empty body, where the API's carry a JSON
                        // error.
                        return with(postOf("/", ""), [](call& c) { c.method = "PUT"; });
                      },
                      405, ""},
        admissionCase{"unknownMethodOfThePage",
                      [](const std::string&) {
                        return with({}, [](call& c) {
                          c.method = "FOO";
                          c.path = "/";
                        });
                      },
                      405, ""},
        admissionCase{"lowerCaseGetOfThePage",
                      [](const std::string&) {
                        // HTTP methods are case-sensitive, so "get" is not GET.
                        return with({}, [](call& c) {
                          c.method = "get";
                          c.path = "/";
                        });
                      },
                      405, ""},
        // Two lengths leave the body's end in doubt: refused before any other check.
        admissionCase{"twoContentLengths",
                      [](const std::string&) {
                        // The two lengths agree and are still refused. The reply has no JSON
                        // error, unlike the console's own 400 for an invalid body.
                        return with(postOf("/api/reconnect", ""), [](call& c) {
                          c.extra = {{"Content-Length", "0"}, {"Content-Length", "0"}};
                        });
                      },
                      400, ""},
        admissionCase{
            "missingPageFile",
            [](const std::string&) { return with({}, [](call& c) { c.path = "/missing.js"; }); },
            404, ""}),
    [](const auto& info) { return std::string(info.param.name); });

using Console = servedConsole;

TEST_F(Console, EveryPageFileSetsTheSessionCookieForItsPort) {
  call page;
  page.path = "/";
  // The first visit has no cookie yet, so the page must load without one.
  page.cookie = credential::none;
  auto res = send(page);
  ASSERT_TRUE(res);
  // The name is the prefix followed by the host with its dots and colon turned into underscores,
  // as in "127_0_0_1_5000". Browsers do not separate cookies by port, so the port in the name
  // keeps two consoles on one machine from overwriting each other's.
  std::string expected = "quorvex_session_127_0_0_1_" + std::to_string(frame->port()) + "=" +
                         console->token() + "; Path=/; HttpOnly; SameSite=Strict";
  EXPECT_EQ(res->get_header_value("Set-Cookie"), expected);
  // A file that does not exist gets the cookie too, as it is set before the lookup.
  page.path = "/missing.png";
  res = send(page);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->get_header_value("Set-Cookie"), expected);
}

// The cookie is needed to get here, so the token is given just to a caller that already holds it;
// the page's script then sends it back in the CSRF header.
TEST_F(Console, BootstrapHandsOutTheToken) {
  call c;
  c.path = "/api/bootstrap";
  auto res = send(c);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"csrf\":\"" + console->token() + "\"}\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

struct step {
  call request;
  int status;
  // When empty, the status and the JSON form are still checked but the text is not, for replies
  // that depend on how far a task has come.
  std::string phaseOrError;  // the state's phase for 200, the error text otherwise
};

// The action table, in one session: each answer and the phase it leaves.
TEST_F(Console, ActionsAnswerWithTheStateOrTheirUserText) {
  const std::string generic =
      "Could not complete this action. Check the device connection and configuration files.";
  const std::string confirmation = "Device confirmation expired or was not completed. Try again.";
  // The order matters, as each step starts from the phase left by the one before. Exporting
  // "backup" fails because "daily" is selected; once the export of "daily" is pending,
  // reconnecting and selecting are refused until it ends.
  std::vector<step> steps = {
      {postOf("/api/reconnect"), 200, "ready"},
      {postOf("/api/export", R"({"profile_id":"backup"})"), 409, generic},
      {postOf("/api/export", R"({"profile_id":"daily"})"), 200, "confirm_export"},
      {postOf("/api/reconnect"), 409, generic},
      {postOf("/api/select", R"({"profile_id":"claude"})"), 409, generic},
      {postOf("/api/demo-confirm"), 200, ""},  // phase: confirm_export or already ready
  };
  // A lambda, so that both lists share it. A failed ASSERT leaves just the lambda, and the
  // following steps still run.
  auto check = [&](const step& s) {
    auto res = send(s.request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, s.status) << s.request.path << " " << res->body;
    auto v = json::parse(res->body);
    ASSERT_TRUE(v) << res->body;
    if (s.phaseOrError.empty()) return;
    EXPECT_EQ(v->value.text(s.status == 200 ? "phase" : "error"), s.phaseOrError) << s.request.path;
  };
  for (const auto& s : steps) check(s);
  // The press is handled by the export's own task after the reply has gone out, so applying at
  // once could find no plan yet.
  ASSERT_TRUE(eventually([&] { return phaseOf(*console) == "ready"; }));
  // A plan can be applied once and restored once, so each repetition gives 409. The late press
  // fails with "no demo confirmation pending", whose keyword selects the confirmation text. The
  // failed selection of "nope" leaves the console usable, and selecting "claude" returns it to
  // idle.
  for (const auto& s : std::vector<step>{
           {postOf("/api/apply"), 200, "applied"},
           {postOf("/api/apply"), 409, confirmation},
           {postOf("/api/restore"), 200, "restored"},
           {postOf("/api/restore"), 409, generic},
           {postOf("/api/demo-confirm"), 409, confirmation},
           {postOf("/api/select", R"({"profile_id":"nope"})"), 409, generic},
           {postOf("/api/select", R"({"profile_id":"claude"})"), 200, "idle"},
           {postOf("/api/export", R"({"profile_id":"claude"})"), 200, "confirm_export"},
           // The answer shows "canceling" or, when the export task was quicker, already "idle".
           {postOf("/api/cancel"), 200, ""},
       }) {
    check(s);
  }
  // The cancelled task sets the phase to idle when it ends, possibly after the reply to
  // "/api/cancel".
  ASSERT_TRUE(eventually([&] { return phaseOf(*console) == "idle"; }));
  // A cancelled export leaves this message and no error, unlike one that failed or ran out of
  // time.
  EXPECT_EQ(console->snapshot().message, "Canceled. Read from the device when ready.");
}

TEST_F(Console, CloseAnswersFirstAndStopsTheServerASecondLater) {
  // Installed before the request, so that the delay before the stop runs on the manual clock. The
  // server then cannot stop by itself while the test is still sending.
  clock::manualScope clk;
  auto res = send(postOf("/api/close"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"closed\":true}\n");
  // The console is closed as soon as the reply is there; just the server's stop is delayed.
  EXPECT_EQ(phaseOf(*console), "closed");
  // Still answering for a moment, then no longer.
  res = send({});
  // The console still answers with its state after closing, so a page that polls can see the
  // "closed" phase.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The clock moves to the delayed stop only now.
  clk.advanceWhileBlocked([&] { serving.join(); });
  // The join above has finished, so the result can be read; a requested stop counts as success for
  // serve().
  EXPECT_TRUE(served);
  // Now there is no reply at all, not even a refusal, because nothing listens on the port any
  // more.
  EXPECT_FALSE(send({}));
}

}  // namespace
}  // namespace quorvex::localconsole
