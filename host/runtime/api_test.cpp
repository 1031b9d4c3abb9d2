// The runtime console's HTTP side through a real listener on 127.0.0.1: admission, its actions
// and the door of the model relay.
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <thread>

#include "host/runtime/runtime_test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

// The defaults describe a request the console admits, with the right host, cookie, CSRF token and
// content type. A case then changes just the part it tests, so a refusal can be put down to that
// part.
struct call {
  std::string method = "GET";
  std::string path = "/api/state";
  bool cookie = true;
  bool csrf = true;
  std::optional<std::string> contentType = "application/json";
  std::string body;
  std::optional<std::string> host;  // default: the console's own
  std::optional<std::string> origin;
  std::optional<std::string> fetchSite;
  std::vector<std::pair<std::string, std::string>> extra;
};

// Keeps the CSRF token and the content type of the defaults, though a GET is admitted by its host,
// origin and cookie.
call get(std::string path) {
  call c;
  c.path = std::move(path);
  return c;
}
// The default body is the smallest one the action decoder accepts; an empty body is answered with
// 400.
call post(std::string path, std::string body = "{}") {
  call c;
  c.method = "POST";
  c.path = std::move(path);
  c.body = std::move(body);
  return c;
}
// Takes the call by value, so change works on a copy and the result can be returned straight from
// a table entry.
call with(call c, const std::function<void(call&)>& change) {
  change(c);
  return c;
}

// The runtime console served in its frame, as the runtime mode serves it.
class runtimeServed : public runtimeTest {
 protected:
  // The order matters: the packages are in the emulator before the console starts, and the console
  // exists before the frame, whose routes refer to it. Port 0 lets the system choose a free port,
  // which the tests then read from the frame.
  void SetUp() override {
    emu.setPackages({stored("a", "Alpha")});
    start();
    auto f =
        http::consoleFrame::listen(runtimeValues(), runtimeRoutes(*console), console->csrf(), 0);
    // A failed assertion leaves SetUp here with no frame and no thread, which is why TearDown
    // checks for both.
    ASSERT_TRUE(f) << f.error().text();
    frame = std::move(*f);
    // serve blocks until the frame stops, so it has its own thread. That thread writes served,
    // which may be read only after the join.
    serving = std::thread([this] { served = frame->serve(); });
  }
  // Stopping the frame lets serve return, the join waits for that, and only then are the frame and
  // the console it refers to destroyed. A test that has joined the thread itself leaves it not
  // joinable, and the join is skipped.
  void TearDown() override {
    if (frame) frame->stop();
    if (serving.joinable()) serving.join();
    frame.reset();
    console.reset();
  }

  // Uses a new client for each call, so no connection state passes from one case to the next.
  httplib::Result send(const call& c) {
    httplib::Client client("127.0.0.1", frame->port());
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    // Set by hand so that a case can claim another host while the connection still goes to
    // 127.0.0.1.
    req.headers.emplace("Host", c.host.value_or(frame->host()));
    if (c.origin) req.headers.emplace("Origin", *c.origin);
    if (c.fetchSite) req.headers.emplace("Sec-Fetch-Site", *c.fetchSite);
    // The cookie and the CSRF header carry the same token; a case can leave out either one to show
    // that it is needed on its own.
    if (c.cookie) req.headers.emplace("Cookie", frame->cookieName() + "=" + console->csrf());
    if (c.csrf) req.headers.emplace("X-QUORVEX-CSRF", console->csrf());
    if (c.contentType) req.headers.emplace("Content-Type", *c.contentType);
    // The headers are a multimap, so an extra one is added beside a default of the same name and
    // does not replace it. Cases that bring their own Cookie therefore switch the default off
    // first.
    for (const auto& [name, value] : c.extra) req.headers.emplace(name, value);
    return client.send(req);
  }
  std::string port() const { return std::to_string(frame->port()); }

  std::unique_ptr<http::consoleFrame> frame;
  std::thread serving;
  result<> served;
};

// A marker for the table, never sent: it tells the test to look into a state object, whose full
// text is not fixed, and not to compare bodies.
constexpr const char* theState = "<state>";
// Puts the text in without escaping, so it must hold no quotes or backslashes. The closing newline
// is part of the expected body.
std::string errorBody(std::string_view text) {
  return "{\"error\":\"" + std::string(text) + "\"}\n";
}
// Has to stay above admissionCases: globals in one file are initialized in the order of their
// definitions, and the table copies this string.
const std::string blocked = errorBody("Requests from other sites are blocked.");

// The request is built by a function because the port is known only once the frame is listening.
struct admissionCase {
  const char* name;
  std::function<call(const std::string& port)> request;
  int status;
  std::string body;  // theState: the state object
};

// Fills the object with spaces between its braces, which keeps it valid JSON at an exact length:
// for 8192 it inserts 8190 spaces at index 1. The size must be at least 2, or the unsigned
// subtraction wraps.
std::string paddedTo(std::size_t size) {
  std::string body = "{}";
  body.insert(1, size - body.size(), ' ');
  return body;
}

// The cases run in this order against one console that is never connected to the device. That is
// why actions needing a configuration or a session fail with 409 here. The cases that expect the
// state are all posts to /api/stop, so one message fits them all.
const admissionCase admissionCases[] = {
    // Another site, for the page, the API and the relay alike.
    {"another host",
     [](auto&) { return with(get("/api/state"), [](call& c) { c.host = "127.0.0.1:1"; }); }, 403,
     blocked},
    {"localhost page",
     [](const std::string& p) {
       // The port is right and the name usually leads to the same machine, yet only the console's
       // own host text is accepted.
       return with(get("/"), [&](call& c) { c.host = "localhost:" + p; });
     },
     403, blocked},
    {"localhost relay",
     [](const std::string& p) {
       // The call carries no relay credential, so a 403 in place of the relay's 401 shows that the
       // host is checked before the relay sees the request.
       return with(post("/v1/messages"), [&](call& c) { c.host = "localhost:" + p; });
     },
     403, blocked},
    {"localhost state",
     [](const std::string& p) {
       return with(get("/api/state"), [&](call& c) { c.host = "localhost:" + p; });
     },
     403, blocked},
    {"foreign origin",
     [](auto&) {
       return with(post("/api/stop"), [](call& c) { c.origin = "http://evil.example"; });
     },
     403, blocked},
    {"foreign origin page",
     [](auto&) { return with(get("/"), [](call& c) { c.origin = "http://evil.example"; }); }, 403,
     blocked},
    {"foreign origin relay",
     [](auto&) {
       return with(post("/v1/messages"), [](call& c) { c.origin = "http://evil.example"; });
     },
     403, blocked},
    {"origin of another port",
     [](auto&) {
       // The same address with another port is a different origin, so matching the address alone
       // would not be enough.
       return with(get("/api/state"), [](call& c) { c.origin = "http://127.0.0.1:1"; });
     },
     403, blocked},
    {"cross-site state",
     [](auto&) { return with(get("/api/state"), [](call& c) { c.fetchSite = "cross-site"; }); },
     403, blocked},
    {"cross-site page",
     [](auto&) { return with(get("/"), [](call& c) { c.fetchSite = "cross-site"; }); }, 403,
     blocked},
    {"cross-site relay",
     [](auto&) { return with(post("/v1/messages"), [](call& c) { c.fetchSite = "cross-site"; }); },
     403, blocked},
    {"same origin",
     [](const std::string& p) {
       // The counterpart of the refused origins: an Origin header is no obstacle when it names
       // this console with its port.
       return with(post("/api/stop"), [&](call& c) { c.origin = "http://127.0.0.1:" + p; });
     },
     200, theState},
    // The session cookie.
    {"state without cookie",
     [](auto&) { return with(get("/api/state"), [](call& c) { c.cookie = false; }); }, 403,
     errorBody("Open the local console again.")},
    {"action without cookie",
     [](auto&) { return with(post("/api/stop"), [](call& c) { c.cookie = false; }); }, 403,
     errorBody("Open the local console again.")},
    {"cookie of another console",
     [](auto&) {
       return with(get("/api/state"), [](call& c) {
         // The default cookie must go, or the request would carry a valid one beside this one. The
         // name sent ends in port 1, so it belongs to a console elsewhere.
         c.cookie = false;
         c.extra = {{"Cookie", "quorvex_runtime_127.0.0.1_1=" + std::string(testCsrf)}};
       });
     },
     403, errorBody("Open the local console again.")},
    {"cookie with another value",
     [](const std::string& p) {
       return with(get("/api/state"), [&](call& c) {
         // Here the name is this console's and only the value differs, which shows that the
         // presence of the cookie is not enough.
         c.cookie = false;
         c.extra = {{"Cookie", "quorvex_runtime_127.0.0.1_" + p + "=" + std::string(64, '0')}};
       });
     },
     403, errorBody("Open the local console again.")},
    // Methods and paths under /api/.
    {"head of state",
     [](auto&) { return with(get("/api/state"), [](call& c) { c.method = "HEAD"; }); }, 403, ""},
    {"delete of state",
     [](auto&) { return with(get("/api/state"), [](call& c) { c.method = "DELETE"; }); }, 403, ""},
    {"unknown get", [](auto&) { return get("/api/nothing"); }, 404, ""},
    {"unknown post", [](auto&) { return post("/api/nothing"); }, 404, ""},
    {"post of state", [](auto&) { return post("/api/state"); }, 404, ""},
    {"delete of the page",
     [](auto&) { return with(get("/"), [](call& c) { c.method = "DELETE"; }); }, 405, ""},
    // The checks of a POST.
    {"no csrf", [](auto&) { return with(post("/api/stop"), [](call& c) { c.csrf = false; }); }, 403,
     ""},
    {"text/plain",
     [](auto&) { return with(post("/api/stop"), [](call& c) { c.contentType = "text/plain"; }); },
     403, ""},
    {"json with a charset",
     [](auto&) {
       // Parameters after the media type are allowed, as the prefix check of runtimeValues asks.
       return with(post("/api/stop"),
                   [](call& c) { c.contentType = "application/json; charset=utf-8"; });
     },
     200, theState},
    {"empty body", [](auto&) { return post("/api/stop", ""); }, 400, errorBody("Invalid request.")},
    {"empty object", [](auto&) { return post("/api/stop"); }, 200, theState},
    {"unknown member", [](auto&) { return post("/api/stop", R"({"x":1})"); }, 400,
     errorBody("Invalid request.")},
    {"trailing data", [](auto&) { return post("/api/stop", "{}x"); }, 400,
     errorBody("Invalid request.")},
    {"tools of the wrong type", [](auto&) { return post("/api/stop", R"({"tools":[1]})"); }, 400,
     errorBody("Invalid request.")},
    {"a file with an unknown member",
     [](auto&) {
       // Unknown members are refused inside the nested object as well as at the top level. This is
       // a 400 from decoding, before the import action runs.
       return post("/api/import", R"({"configuration":{"payload":"x","signature":"y","z":1}})");
     },
     400, errorBody("Invalid request.")},
    {"a file as text", [](auto&) { return post("/api/import", R"({"configuration":"x"})"); }, 400,
     errorBody("Invalid request.")},
    {"body at the limit", [](auto&) { return post("/api/stop", paddedTo(8192)); }, 200, theState},
    {"body over the limit", [](auto&) { return post("/api/stop", paddedTo(8193)); }, 400,
     errorBody("Invalid request.")},
    // Actions that fail.
    {"import without a file",
     [](auto&) { return post("/api/import", R"({"configuration":null})"); }, 409,
     errorBody("Choose a signed .quorvex file.")},
    {"select unknown", [](auto&) { return post("/api/select", R"({"profile_id":"zzz"})"); }, 409,
     errorBody("Configuration not found.")},
    {"authorize without a configuration", [](auto&) { return post("/api/authorize"); }, 409,
     errorBody("Import a supplier configuration first.")},
    {"tools without a configuration",
     [](auto&) {
       // The emulator holds this very package, but the console has not connected and so does not
       // know it. AToolChoiceIsSavedFromThePage sends the same body after a reconnect and
       // succeeds.
       return post("/api/tools", R"({"profile_id":"a","package_hash":"hash-a","tools":["codex"]})");
     },
     409, errorBody("Configuration changed. Review your tool selection and try again.")},
    {"apply while not active", [](auto&) { return post("/api/apply", R"({"tools":null})"); }, 409,
     errorBody("Authorization required.")},
    {"restore without a backup", [](auto&) { return post("/api/restore"); }, 409,
     errorBody("No backup available.")},
    {"remove while disconnected",
     [](auto&) { return post("/api/remove", R"({"profile_id":"a","package_hash":"hash-a"})"); },
     409, errorBody("Update the Tolva firmware to remove individual configurations.")},
    // The relay's door.
    {"relay get", [](auto&) { return get("/v1/models"); }, 405, "POST required\n"},
    {"relay without token", [](auto&) { return post("/v1/messages"); }, 401,
     "Local connection credential required\n"},
    {"relay with the page's token",
     [](auto&) {
       // The cookie and the CSRF token are sent too, and still the relay refuses: the page's
       // rights do not extend to model requests.
       return with(post("/v1/messages"), [](call& c) {
         c.extra = {{"Authorization", std::string("Bearer ") + testCsrf}};
       });
     },
     401, "Local connection credential required\n"},
    {"relay with bearer token",
     [](auto&) {
       // A tool is not a browser page, so the relay must work without the cookie and the CSRF
       // token. The 403 text shows that the credential was accepted and that only the authorized
       // session is lacking; a wrong credential would give 401.
       return with(post("/v1/messages"), [](call& c) {
         c.cookie = false;
         c.csrf = false;
         c.extra = {{"Authorization", std::string("Bearer ") + testProxyToken}};
       });
     },
     403, "Connect and authorize your Tolva\n"},
    {"relay with api key",
     [](auto&) {
       // The same token is accepted in this header as an alternative to the bearer form, and
       // reaches the same 403.
       return with(post("/v1/messages"), [](call& c) {
         c.extra = {{"x-api-key", testProxyToken}};
       });
     },
     403, "Connect and authorize your Tolva\n"},
};

// A missing response ends the whole loop, while a wrong status or body is recorded and the next
// case still runs. The trace adds the case's name to each failure.
TEST_F(runtimeServed, AdmitsEachRequestByItsSteps) {
  for (const admissionCase& c : admissionCases) {
    SCOPED_TRACE(c.name);
    auto res = send(c.request(port()));
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (c.body == theState) {
      EXPECT_TRUE(res->body.starts_with("{\"host_version\":")) << res->body;
      // The message is the one a stop leaves behind, so this also shows that the action ran before
      // the state was written.
      EXPECT_EQ(parseJSON(res->body).text("message"), text::stoppedScanAgain);
    } else {
      EXPECT_EQ(res->body, c.body);
    }
    // Checked for every case, so refusals, empty answers and the relay's plain text must carry
    // these headers as well as the page does.
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
              "font-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
              "form-action 'self'");
  }
}

// Needs no server. The body limit of 8192 is the boundary that the padded cases of the admission
// table try from both sides.
TEST(runtimeValues, AreTheRuntimeConsolesLimits) {
  const http::consoleValues v = runtimeValues();
  EXPECT_EQ(v.limits.headerRead, 5s);
  EXPECT_EQ(v.limits.requestRead, 15s);
  EXPECT_EQ(v.limits.responseWrite, 60s);
  EXPECT_EQ(v.limits.idle, 30s);
  EXPECT_EQ(v.bodyLimit, 8192u);
  EXPECT_EQ(v.cookiePrefix, "quorvex_runtime_");
}

// The cookie is left out because this is how a browser arrives first: the page must open without
// one and hand it out.
TEST_F(runtimeServed, ThePageSetsTheSessionCookieOfItsPort) {
  auto res = send(with(get("/"), [](call& c) { c.cookie = false; }));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Browsers do not keep cookies apart by port, so the port is in the name; two consoles on one
  // machine would otherwise overwrite each other's cookie.
  EXPECT_EQ(frame->cookieName(), "quorvex_runtime_127.0.0.1_" + port());
  EXPECT_EQ(res->get_header_value("Set-Cookie"), "quorvex_runtime_127.0.0.1_" + port() + "=" +
                                                     console->csrf() +
                                                     "; Path=/; HttpOnly; SameSite=Strict");
}

// SetUp starts the console without connecting it, so the first state shows no device although the
// emulator already holds a package.
TEST_F(runtimeServed, TheStateAndIdentityFollowTheDevice) {
  auto res = send(get("/api/state"));
  ASSERT_TRUE(res);
  json::value s = parseJSON(res->body);
  EXPECT_FALSE(s.flag("connected"));
  EXPECT_TRUE(s.flag("runtime"));

  res = send(post("/api/reconnect"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  s = parseJSON(res->body);
  EXPECT_TRUE(s.flag("connected"));
  // The only stored package becomes the selected one on connecting, with no choice made by the
  // page.
  EXPECT_EQ(s.text("selected_id"), "a");
  EXPECT_EQ(*s.find("selected_tools"), json::value(json::array{"codex"}));

  res = send(get("/api/identity"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  json::value id = parseJSON(res->body);
  EXPECT_EQ(id.text("device_id"), "tolva-emulator-0001");
  EXPECT_TRUE(id.text("public_key").starts_with("-----BEGIN PUBLIC KEY-----"));

  // The activity view is admitted as the state is.
  res = send(get("/api/activity"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  json::value activity = parseJSON(res->body);
  // An assertion and not an expectation, because the next line dereferences the pointer.
  ASSERT_NE(activity.find("requests"), nullptr) << res->body;
  EXPECT_TRUE(activity.find("requests")->isArray());
  EXPECT_EQ(activity.find("connection"), nullptr);  // no session
  res = send(with(get("/api/activity"), [](call& c) { c.cookie = false; }));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(parseJSON(res->body).find("requests"), nullptr);
}

// The reconnect comes first because tools can be saved only for a configuration the console has
// seen. The choice must show up in the reply and in the file under the home directory.
TEST_F(runtimeServed, AToolChoiceIsSavedFromThePage) {
  ASSERT_EQ(send(post("/api/reconnect"))->status, 200);
  auto res =
      send(post("/api/tools", R"({"profile_id":"a","package_hash":"hash-a","tools":["codex"]})"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(*parseJSON(res->body).find("selected_tools"), json::value(json::array{"codex"}));
  EXPECT_EQ(readText(home.at(".quorvex/automatic-tools.json")), "[\"codex\"]\n");
}

// The flag may be cleared only after the removal has succeeded. In the refused case it stays true,
// so the page does not claim that automatic startup is off while it is still installed.
TEST_F(runtimeServed, TurningOffAutomaticStartupRemovesItThenClearsTheState) {
  struct {
    const char* name;
    result<> removal;
    int status;
    bool autoStart;
  } cases[] = {
      {"removed", {}, 200, false},
      {"refused", fail("launchctl disable exited with status 1"), 409, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, since a successful removal clears it.
    console->setAutoStart(true);
    {
      // These are shared with the thread that serves the request, so they are set under the lock,
      // which is released before the request is sent.
      std::lock_guard lock(autoStartMu);
      autoStartRemoval = c.removal;
      autoStartRemovals.clear();
    }
    auto res = send(post("/api/disable-auto-start"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A result<> is true on success, so this branch is the removed case; the other expects the
    // removal's own error text in the reply.
    if (c.removal) {
      EXPECT_FALSE(parseJSON(res->body).flag("auto_start")) << res->body;
    } else {
      EXPECT_EQ(res->body, errorBody("launchctl disable exited with status 1"));
    }
    EXPECT_EQ(state().auto_start, c.autoStart);
    std::lock_guard lock(autoStartMu);
    // One entry with this home's path: the removal ran exactly once, also when it failed.
    EXPECT_EQ(autoStartRemovals, std::vector<std::string>{home.path()});
  }
}

// The reply must arrive whole although the request ends the server that gives it.
TEST_F(runtimeServed, CloseAnswersAndStopsServing) {
  auto res = send(post("/api/close"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"closed\":true}\n");
  // No one calls stop on the frame here, so this returns only if the close request ended serve by
  // itself. It also makes served ready to read.
  serving.join();
  EXPECT_TRUE(served) << served.error().text();
  // The stop closes the console: nothing starts any more.
  EXPECT_EQ(state().message, text::connectionStopped);
  EXPECT_FALSE(console->operations().begin(phase::removing, "Late."));
  // The frame's stopping callback has already begun the closing, so a second call must report
  // false.
  EXPECT_FALSE(console->ending().beginClosing()) << "the orderly stop runs once";
}

}  // namespace
}  // namespace quorvex::runtime
