#include "dev/service/service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "dev/service/control.h"
#include "host/common/encoding.h"
#include "host/common/test_clock.h"

namespace quorvex::service {
namespace {

using namespace std::chrono_literals;

class ServiceTest : public testing::Test {
 protected:
  // A failed assertion here makes the framework skip the test body, so tests can rely on a
  // listening service and a valid port.
  void SetUp() override {
    auto base = svc.start();
    ASSERT_TRUE(base.has_value()) << base.error().text();
    port = std::stoi(base->substr(base->rfind(':') + 1));
  }

  // POSTs a JSON body and gives the status and the parsed reply (null when not JSON).
  std::pair<int, json::value> post(const std::string& path, const json::value& body) {
    // Each call has its own client, so post can also run on a second thread, as the delay test
    // needs.
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post(path, json::write(body), "application/json");
    // Status 0 stands for no HTTP answer at all, such as a dropped connection. No real reply has
    // that status, so callers can tell the two apart.
    if (!res) return {0, {}};
    auto parsed = json::parse(res->body);
    return {res->status, parsed ? parsed->value : json::value()};
  }

  json::value openSession() {
    auto [status, reply] =
        post("/api/pair/session", json::object{{"device_id", "tolva-1"}, {"nonce", "n-1"}});
    // This has to be an EXPECT: a fatal ASSERT returns without a value and so doesn't compile in a
    // function that returns one. After a failure the caller goes on with whatever reply came.
    EXPECT_EQ(status, 200);
    return reply;
  }

  // Picks out of a session reply the two fields that later calls must present. Pairing and runtime
  // sessions use the same pair, so this serves both.
  static json::value credential(const json::value& session) {
    return json::object{{"code", session.text("code")},
                        {"poll_secret", session.text("poll_secret")}};
  }

  json::value openRuntime() {
    auto [status, reply] = post("/api/runtime/session",
                                json::object{{"attestation", json::object{{"device_id", "t-1"}}}});
    EXPECT_EQ(status, 200);
    return reply;
  }

  // The framework builds a new fixture for each test, so sessions, faults and the call log start
  // empty and don't leak between tests.
  service svc;
  int port = 0;
};

TEST_F(ServiceTest, PairingRunsFromSessionToCompletion) {
  json::value session = openSession();
  EXPECT_EQ(session.text("url"), svc.base() + "/p/" + session.text("code"));
  EXPECT_FALSE(session.text("verification_code").empty());
  json::value cred = credential(session);

  EXPECT_EQ(post("/api/pair/status", cred).second.text("status"), "pending");
  // Claiming too early is refused but does no lasting harm: the same credential claims
  // successfully once the pairing is approved below.
  EXPECT_EQ(post("/api/pair/claim", cred).second.text("error"), "authorization_required");
  // Approving without a code picks the pending pairing and gives its code back, which shows that
  // the right one was chosen.
  ASSERT_EQ(svc.approve(), session.text("code"));
  EXPECT_EQ(post("/api/pair/status", cred).second.text("status"), "approved");
  auto [claimStatus, claimed] = post("/api/pair/claim", cred);
  EXPECT_EQ(claimStatus, 200);
  ASSERT_NE(claimed.find("grant"), nullptr);
  EXPECT_EQ(*claimed.find("grant"), service::defaultGrant());
  EXPECT_EQ(post("/api/pair/complete", cred).first, 200);
  EXPECT_EQ(post("/api/pair/status", cred).second.text("status"), "completed");
  // A completed pairing is final, so cancelling it is a conflict.
  EXPECT_EQ(post("/api/pair/cancel", cred).first, 409);

  auto p = svc.findPairing(session.text("code"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->deviceId, "tolva-1");
  EXPECT_EQ(p->nonce, "n-1");
  // The log holds refused calls as well: the first claim and the final cancel are in it. Paths are
  // kept without their "/api/" prefix, the same form that faults and routes use.
  EXPECT_EQ(svc.callPaths(), (std::vector<std::string>{"pair/session", "pair/status", "pair/claim",
                                                       "pair/status", "pair/claim", "pair/complete",
                                                       "pair/status", "pair/cancel"}));
}

TEST_F(ServiceTest, RefusesBadCredentialsAndRequests) {
  json::value session = openSession();
  // Keeps the valid code and spoils only the secret, so the 401 can come only from the secret
  // check. An unknown code gives 404 instead.
  json::value wrongSecret = credential(session);
  wrongSecret.set("poll_secret", "nope");
  // Both the status and the error code are compared because neither is enough alone:
  // "invalid_session" comes with 401 for a wrong secret and with 409 for completing a pairing that
  // is still pending.
  struct refusal {
    std::string path;
    json::value body;
    int status;
    std::string code;
  } cases[] = {
      {"/api/pair/session", json::object{{"nonce", "n"}}, 400, "invalid_request"},
      {"/api/pair/session", json::object{{"device_id", "d"}, {"nonce", 5}}, 400, "invalid_request"},
      {"/api/pair/status", wrongSecret, 401, "invalid_session"},
      {"/api/pair/status", json::object{{"code", "NOPE"}}, 404, "session_not_found"},
      {"/api/pair/complete", credential(session), 409, "invalid_session"},
      {"/api/unknown/path", json::object{}, 404, "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [status, reply] = post(c.path, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reply.text("error"), c.code);
  }
}

TEST_F(ServiceTest, CancelEndsAPendingPairingAndApprovalNoLongerApplies) {
  json::value session = openSession();
  EXPECT_EQ(post("/api/pair/cancel", credential(session)).first, 200);
  EXPECT_EQ(svc.findPairing(session.text("code"))->status, "cancelled");
  // Naming the code doesn't get round the cancellation: approval applies to pending pairings only,
  // whether addressed by code or picked by the service.
  EXPECT_FALSE(svc.approve(session.text("code")).has_value());
  EXPECT_FALSE(svc.approve().has_value());
}

TEST_F(ServiceTest, ApprovalWithNullGrantClaimsWithoutGrant) {
  json::value session = openSession();
  // An explicit null grant differs from leaving the argument out, which hands out the default
  // grant. The claim still succeeds, but its reply has no "grant" member at all.
  ASSERT_TRUE(svc.approve("", json::value()).has_value());
  auto [status, reply] = post("/api/pair/claim", credential(session));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply.find("grant"), nullptr);
}

TEST_F(ServiceTest, FaultsReplaceTheAnswer) {
  // The cases also pin the default statuses: an error code alone answers 400, a location alone
  // 302, a special body alone 200. A status that is given wins, as with the redirect sent as 307.
  // Cases that leave the path out still hit pair/status, so a fault without a path is not tied to
  // one route.
  struct faultCase {
    std::string name;
    fault f;
    int wantStatus;
    std::string wantBody;  // checked as a prefix
  } cases[] = {
      {"error",
       {.path = "pair/status", .status = 401, .error = "authorization_expired"},
       401,
       R"({"error":"authorization_expired"})"},
      {"error code alone", {.error = "too_many_attempts"}, 400, R"({"error":"too_many_attempts"})"},
      {"status alone", {.status = 429}, 429, "{}"},
      {"null", {.body = "null"}, 200, "null"},
      {"array", {.body = "array"}, 200, "[]"},
      {"text", {.status = 503, .body = "text"}, 503, "<html>"},
      {"oversize", {.body = "oversize"}, 200, R"({"pad":"xxx)"},
      {"redirect", {.location = "http://127.0.0.1:1/elsewhere"}, 302, "{}"},
      {"redirect 307", {.location = "http://127.0.0.1:1/elsewhere", .status = 307}, 307, "{}"},
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.inject(c.f);
    // The empty object names no session, so the route's own answer is 404. No case wants that
    // status, so a fault's answer can't be mistaken for the route's.
    auto res = client.Post("/api/pair/status", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.wantStatus);
    EXPECT_TRUE(res->body.starts_with(c.wantBody)) << res->body.substr(0, 40);
    if (c.name == "oversize") {
      // That is one byte more than 16 KiB (16384 + 1). The body must still parse as JSON, so that
      // a client refusing it does so for its size and not for its syntax.
      EXPECT_EQ(res->body.size(), 16385u);
      EXPECT_TRUE(json::parse(res->body).has_value());
    }
    if (c.name.starts_with("redirect")) {
      EXPECT_EQ(res->get_header_value("Location"), c.f.location);
    }
    // One-shot: the next call gets the route's own answer again.
    auto again = client.Post("/api/pair/status", "{}", "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
  }
}

TEST_F(ServiceTest, FaultsMatchTheirPathAndCountDown) {
  // The fault is good for two claims. The status call on another path must not use one up, so the
  // claims below see 503, 503 and then the route's own 404.
  svc.inject({.path = "pair/claim", .times = 2, .status = 503});
  EXPECT_EQ(post("/api/pair/status", json::object{}).first, 404);
  EXPECT_EQ(post("/api/pair/claim", json::object{}).first, 503);
  EXPECT_EQ(post("/api/pair/claim", json::object{}).first, 503);
  EXPECT_EQ(post("/api/pair/claim", json::object{}).first, 404);
}

TEST_F(ServiceTest, DelayHoldsTheAnswerAndStopCutsItShort) {
  // Replaces real time with a clock that moves only when told to, so the delay can be checked to
  // the millisecond without sleeping.
  clock::manualScope clk;
  svc.inject({.delay = 150ms});
  // Starts at -1, which post never gives: it returns 0 or an HTTP status. Any other value
  // therefore means the call has come back. It is atomic because the caller thread writes it while
  // this one reads.
  std::atomic<int> status = -1;
  std::thread caller([&] { status = post("/api/pair/status", json::object{}).first; });
  ASSERT_TRUE(clk.awaitWaiters(1));  // the answer is held
  clk.advance(149ms);
  // After 149 of the 150 ms the call must still be waiting on the clock. The last millisecond then
  // releases it, and the join makes the status final before it is checked.
  ASSERT_TRUE(clk.awaitWaiters(1));
  EXPECT_EQ(status, -1) << "answered before its delay";
  clk.advance(1ms);
  caller.join();
  EXPECT_EQ(status, 404);

  svc.inject({.delay = 60s});
  status = -1;
  caller = std::thread([&] { status = post("/api/pair/status", json::object{}).first; });
  ASSERT_TRUE(clk.awaitWaiters(1));
  svc.stop();  // ends the held call without the clock moving
  caller.join();
  // Accepts an HTTP status as well as 0 for a dropped connection. What matters is that the held
  // call ended at all, since the clock never reached its 60 s.
  EXPECT_NE(status, -1);
}

TEST_F(ServiceTest, ControlEndpointsApproveInjectAndReport) {
  json::value session = openSession();
  httplib::Client client("127.0.0.1", port);
  auto approved =
      client.Post("/control/approve", R"({"grant":{"b":1,"a":"<&>"}})", "application/json");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);
  // The grant sent by the operator replaces the default, and its characters "<&>" must arrive
  // unchanged, neither escaped nor dropped.
  EXPECT_EQ(*svc.findPairing(session.text("code"))->grant.find("a"), json::value("<&>"));

  auto again = client.Post("/control/approve", "{}", "application/json");
  ASSERT_TRUE(again);
  // The only pairing is already approved, so nothing is left to approve and the endpoint reports a
  // conflict.
  EXPECT_EQ(again->status, 409);

  auto bad = client.Post("/control/fault", R"({"body":"weird"})", "application/json");
  ASSERT_TRUE(bad);
  // A fault with an unknown body kind is turned down when it is injected, not when a call would
  // meet it.
  EXPECT_EQ(bad->status, 400);
  auto good =
      client.Post("/control/fault", R"({"path":"pair/status","status":502})", "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(post("/api/pair/status", credential(session)).first, 502);

  auto calls = client.Get("/control/calls");
  ASSERT_TRUE(calls);
  auto parsed = json::parse(calls->body);
  ASSERT_TRUE(parsed.has_value());
  const json::array* list = parsed->value.find("calls")->asArray();
  ASSERT_NE(list, nullptr);
  // Just pair/session and the faulted pair/status are logged. Requests to the control endpoints
  // don't count as calls, while a call answered by a fault does.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].text("path"), "pair/status");
}

TEST_F(ServiceTest, PhonePageApproves) {
  json::value session = openSession();
  std::string code = session.text("code");
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/p/" + code);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(session.text("verification_code")), std::string::npos);
  // The phone page approves by the code in its URL alone; the poll secret belongs to the device
  // and isn't sent.
  auto approved = client.Post("/p/" + code + "/approve");
  ASSERT_TRUE(approved);
  EXPECT_EQ(svc.findPairing(code)->status, "approved");
}

TEST_F(ServiceTest, ControlLinesAnswerOneLineEach) {
  json::value session = openSession();
  // No call follows to use this fault up, so it stays queued until clear-faults below.
  EXPECT_EQ(controlLine(svc, "fault {\"status\":503}"), "ok");
  EXPECT_TRUE(controlLine(svc, "fault {\"bogus\":1}").starts_with("error "));
  EXPECT_EQ(controlLine(svc, "approve " + session.text("code")), "ok " + session.text("code"));
  EXPECT_TRUE(controlLine(svc, "approve").starts_with("error no pending pairing"));
  EXPECT_TRUE(controlLine(svc, "state").starts_with("ok {\"base\""));
  EXPECT_EQ(controlLine(svc, "clear-faults"), "ok");
  EXPECT_TRUE(controlLine(svc, "frobnicate").starts_with("error "));
}

TEST_F(ServiceTest, RoutesCanBeWrapped) {
  // Fetch the handler before addRoute puts the wrapper under the same path; a lookup from inside
  // the wrapper would find the wrapper itself. The wrapper refers to locals of this test, so it
  // must not be called after the body returns.
  route original = svc.routeFor("pair/status");
  ASSERT_TRUE(original);
  int seen = 0;
  svc.addRoute("pair/status", [&](const json::value& body) {
    ++seen;
    return original(body);
  });
  json::value session = openSession();
  EXPECT_EQ(post("/api/pair/status", credential(session)).second.text("status"), "pending");
  EXPECT_EQ(seen, 1);
}

TEST_F(ServiceTest, RuntimeSessionRunsFromPendingToEnded) {
  json::value session = openRuntime();
  std::string code = session.text("code");
  EXPECT_EQ(session.text("url"), svc.base() + "/r/" + code);
  EXPECT_EQ(session.text("poll_secret").size(), 32u);
  json::value cred = credential(session);
  EXPECT_EQ(post("/api/runtime/status", cred).second.text("status"), "pending");
  ASSERT_EQ(svc.setRuntimeStatus("", "approved"), code);
  EXPECT_EQ(post("/api/runtime/status", cred).second.text("status"), "approved");
  ASSERT_EQ(svc.setRuntimeStatus(code, "active"), code);
  EXPECT_EQ(post("/api/runtime/status", cred).second.text("status"), "active");
  // Ending is repeatable; the status then stays "ended".
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto [status, reply] = post("/api/runtime/end", cred);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply.text("status"), "ended");
  }
  // An ended session is refused as the host reads a session's end.
  auto [endedStatus, endedReply] = post("/api/runtime/status", cred);
  EXPECT_EQ(endedStatus, 409);
  EXPECT_EQ(endedReply.text("error"), "session_inactive");
  auto kept = svc.findRuntimeSession(code);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->attestation, (json::value(json::object{{"device_id", "t-1"}})));
  EXPECT_FALSE(svc.setRuntimeStatus(code, "approved").has_value());
}

TEST_F(ServiceTest, RuntimeRoutesRefuseBadCredentialsAndRequests) {
  json::value session = openRuntime();
  json::value wrongSecret = credential(session);
  wrongSecret.set("poll_secret", "nope");
  // The attestation must be a JSON object, so a missing one, a string and an array are all
  // refused. An unknown code gives 404 with or without a secret, because the session is looked up
  // before its secret is compared.
  struct refusal {
    std::string path;
    json::value body;
    int status;
    std::string code;
  } cases[] = {
      {"/api/runtime/session", json::object{}, 400, "invalid_request"},
      {"/api/runtime/session", json::object{{"attestation", "text"}}, 400, "invalid_request"},
      {"/api/runtime/session", json::object{{"attestation", json::array{}}}, 400,
       "invalid_request"},
      {"/api/runtime/status", wrongSecret, 401, "invalid_session"},
      {"/api/runtime/status", json::object{{"code", "NOPE"}}, 404, "session_not_found"},
      {"/api/runtime/end", wrongSecret, 401, "invalid_session"},
      {"/api/runtime/end", json::object{{"code", "NOPE"}, {"poll_secret", "x"}}, 404,
       "session_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + json::write(c.body));
    auto [status, reply] = post(c.path, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reply.text("error"), c.code);
  }
  // A refused end leaves the session as it was.
  EXPECT_EQ(svc.findRuntimeSession(session.text("code"))->status, "pending");
}

TEST_F(ServiceTest, RuntimeControlsMoveTheNewestSessionThatCan) {
  // Each case starts from two fresh sessions, the older one first moved by `before`.
  struct controlCase {
    std::string name;
    std::string before;  // status given to the older session first; empty for none
    // OLDER in a line is a placeholder, since codes are known only once the sessions are open.
    std::string line;
    std::string wantAnswer;  // "older", "newer" or an error prefix
    std::string wantStatus;  // of the session the answer names
  } cases[] = {
      {"approve picks the newest pending", "", "runtime-approve", "newer", "approved"},
      {"activate from pending", "", "runtime-activate", "newer", "active"},
      {"end from pending", "", "runtime-end", "newer", "ended"},
      {"approve by code", "", "runtime-approve OLDER", "older", "approved"},
      {"activate an approved one", "approved", "runtime-activate OLDER", "older", "active"},
      {"end an active one", "active", "runtime-end OLDER", "older", "ended"},
      {"approve an active one", "active", "runtime-approve OLDER", "error runtime session ", ""},
      {"unknown code", "", "runtime-end NOPE", "error no runtime session NOPE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sessions of earlier cases stay in the service. A control without a code must therefore pick
    // this case's newer session over all those still pending from before.
    std::string older = openRuntime().text("code");
    std::string newer = openRuntime().text("code");
    if (!c.before.empty()) {
      ASSERT_TRUE(svc.setRuntimeStatus(older, c.before).has_value());
    }
    std::string line = c.line;
    // The 5 is the length of "OLDER", so "runtime-end OLDER" becomes "runtime-end " and the real
    // code.
    if (auto at = line.find("OLDER"); at != std::string::npos) line.replace(at, 5, older);
    std::string answer = controlLine(svc, line);
    if (c.wantAnswer.starts_with("error")) {
      EXPECT_TRUE(answer.starts_with(c.wantAnswer)) << answer;
      continue;
    }
    std::string code = c.wantAnswer == "older" ? older : newer;
    EXPECT_EQ(answer, "ok " + code);
    EXPECT_EQ(svc.findRuntimeSession(code)->status, c.wantStatus);
  }
  // Nothing left to approve once every pending session has moved.
  for (const runtimeSession& r : svc.runtimeSessions()) {
    // Nine sessions are still pending here: the older one from each of the first three cases, the
    // newer one from each of the next four, and both from the last. Approved and active ones may
    // stay, as they can't be approved again.
    if (r.status == "pending") {
      ASSERT_TRUE(svc.setRuntimeStatus(r.code, "ended").has_value());
    }
  }
  EXPECT_TRUE(controlLine(svc, "runtime-approve").starts_with("error no runtime session"));
  EXPECT_TRUE(controlLine(svc, "runtime-frob").starts_with("error unknown control"));
}

TEST_F(ServiceTest, RuntimeControlEndpointsAndPhonePage) {
  json::value session = openRuntime();
  std::string code = session.text("code");
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/r/" + code);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Status: pending"), std::string::npos);
  auto approved = client.Post("/r/" + code + "/approve");
  ASSERT_TRUE(approved);
  EXPECT_EQ(svc.findRuntimeSession(code)->status, "approved");

  // The cases run in order on one session and build on each other: approving it twice is a
  // conflict, activating works, a body that is not an object is refused and leaves it active, and
  // the last one ends it.
  struct endpointCase {
    std::string path, body;
    int wantStatus;
    std::string wantSession;  // the session's status afterwards
  } cases[] = {
      {"/control/runtime/approve", "{}", 409, "approved"},
      {"/control/runtime/activate", "{\"code\":\"" + code + "\"}", 200, "active"},
      {"/control/runtime/end", "[]", 409, "active"},
      {"/control/runtime/end", "{}", 200, "ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto res = client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.wantStatus) << res->body;
    EXPECT_EQ(svc.findRuntimeSession(code)->status, c.wantSession);
  }
  auto state = json::parse(client.Get("/control/state")->body);
  ASSERT_TRUE(state.has_value());
  const json::array* list = state->value.find("runtime_sessions")->asArray();
  ASSERT_NE(list, nullptr);
  // An ended session remains in the reported state instead of being removed.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].text("status"), "ended");
}

// The attestation as the Tolva sends it: its device id beside a payload of standard Base64.
json::value attestationWith(std::string_view deviceId, std::string_view payload) {
  return json::object{
      {"type", "session"}, {"device_id", deviceId}, {"payload", encoding::base64Encode(payload)}};
}

TEST_F(ServiceTest, RuntimePhonePageShowsWhatTheSessionAsksForEscaped) {
  const std::string payload = json::write(json::object{{"connection_id", "c-1"},
                                                       {"device_id", "tolva-7<b>"},
                                                       {"host_id", "<script>alert('h')</script>"},
                                                       {"nonce", "n-1"},
                                                       {"package_hash", "ab12&cd"},
                                                       {"package_id", "two-routes\" onclick=\"x"}});
  struct pageCase {
    std::string name;
    json::value attestation;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {"the device's payload",
       attestationWith("outer-id", payload),
       {"<dt>Tolva<dd>tolva-7&lt;b&gt;", "<dt>Configuration<dd>two-routes&quot; onclick=&quot;x",
        "<dt>Configuration hash<dd>ab12&amp;cd",
        "<dt>Computer<dd>&lt;script&gt;alert(&#39;h&#39;)&lt;/script&gt;", "<dt>Connection<dd>c-1"},
       {"<script>", "<b>", "onclick=\"", "outer-id", "n-1"}},
      {"a device id alone",
       json::object{{"device_id", "t-1<i>"}},
       {"<dt>Tolva<dd>t-1&lt;i&gt;"},
       {"Configuration", "Computer", "<i>"}},
      {"an unreadable payload",
       json::object{{"device_id", "t-2"}, {"payload", "not base64!"}},
       {"<dt>Tolva<dd>t-2"},
       {"Configuration"}},
      {"nothing named", json::object{}, {"names no device or configuration"}, {"<dl>"}},
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, session] =
        post("/api/runtime/session", json::object{{"attestation", c.attestation}});
    ASSERT_EQ(status, 200);
    auto page = client.Get("/r/" + session.text("code"));
    ASSERT_TRUE(page);
    for (const std::string& text : c.shown)
      EXPECT_NE(page->body.find(text), std::string::npos) << text;
    for (const std::string& text : c.absent)
      EXPECT_EQ(page->body.find(text), std::string::npos) << text;
  }
}

TEST_F(ServiceTest, RuntimePhonePageApprovesOrDeniesOnlyAPendingSession) {
  struct decisionCase {
    std::string name;
    std::vector<std::string> steps;  // "approve" or "deny" on the page, "end" by the host
    int wantAnswer;                  // HTTP status of the last step
    std::string wantStatus;          // the session's afterwards
    int wantPoll;                    // HTTP status of runtime/status then
    std::string wantPollText;        // its "status", or its "error"
    bool offersDecision;             // the page still has Approve and Deny
    std::string pageSays;
  } cases[] = {
      {"waiting", {}, 0, "pending", 200, "pending", true, "Status: pending"},
      {"denied", {"deny"}, 200, "ended", 409, "session_inactive", false, "has ended"},
      {"approve after a denial",
       {"deny", "approve"},
       409,
       "ended",
       409,
       "session_inactive",
       false,
       "has ended"},
      {"denied twice", {"deny", "deny"}, 409, "ended", 409, "session_inactive", false, "has ended"},
      {"approved", {"approve"}, 200, "approved", 200, "approved", false, "Approved. Return"},
      {"deny after approval",
       {"approve", "deny"},
       409,
       "approved",
       200,
       "approved",
       false,
       "Approved. Return"},
      {"ended by the host", {"end"}, 200, "ended", 409, "session_inactive", false, "has ended"},
      {"deny after the host's end",
       {"end", "deny"},
       409,
       "ended",
       409,
       "session_inactive",
       false,
       "has ended"},
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::value cred = credential(openRuntime());
    std::string code = cred.text("code");
    int answer = 0;
    for (const std::string& step : c.steps) {
      if (step == "end") {
        answer = post("/api/runtime/end", cred).first;
        continue;
      }
      auto res = client.Post("/r/" + code + "/" + step);
      ASSERT_TRUE(res);
      answer = res->status;
    }
    EXPECT_EQ(answer, c.wantAnswer);
    EXPECT_EQ(svc.findRuntimeSession(code)->status, c.wantStatus);
    auto [pollStatus, polled] = post("/api/runtime/status", cred);
    EXPECT_EQ(pollStatus, c.wantPoll);
    EXPECT_EQ(pollStatus == 200 ? polled.text("status") : polled.text("error"), c.wantPollText);
    auto page = client.Get("/r/" + code);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(c.pageSays), std::string::npos) << page->body;
    bool approveForm = page->body.find("action=\"/r/" + code + "/approve\"") != std::string::npos;
    bool denyButton = page->body.find("formaction=\"/r/" + code + "/deny\"") != std::string::npos;
    EXPECT_EQ(approveForm, c.offersDecision);
    EXPECT_EQ(denyButton, c.offersDecision);
    if (!c.offersDecision) {
      EXPECT_EQ(page->body.find("<form"), std::string::npos);
    }
  }
}

TEST_F(ServiceTest, RuntimeStatusFaultsGiveTheHeartbeatsFailures) {
  json::value cred = credential(openRuntime());
  struct faultCase {
    std::string name;
    std::string control;
    int wantStatus;
    std::string wantError;
  } cases[] = {
      {"inactive", R"({"path":"runtime/status","status":409,"error":"session_inactive"})", 409,
       "session_inactive"},
      {"server error", R"({"path":"runtime/status","status":503})", 503, ""},
      {"expired", R"({"path":"runtime/status","status":401,"error":"authorization_expired"})", 401,
       "authorization_expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(controlLine(svc, "fault " + c.control), "ok");
    auto [status, reply] = post("/api/runtime/status", cred);
    EXPECT_EQ(status, c.wantStatus);
    // A fault with a status but no error code leaves the "error" member out, and text then gives
    // an empty string.
    EXPECT_EQ(reply.text("error"), c.wantError);
    // The fault was for one call: the route answers the next one.
    EXPECT_EQ(post("/api/runtime/status", cred).second.text("status"), "pending");
  }
  // A silent service: the answer comes only after the delay.
  ASSERT_EQ(controlLine(svc, R"(fault {"path":"runtime/status","delay_ms":150})"), "ok");
  // This test has no manual clock, so the delay passes in real time. Only the lower bound is
  // checked, because a busy machine may answer later. A fault with just a delay holds the route's
  // own answer back without replacing it.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/api/runtime/status", cred).second.text("status"), "pending");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

}  // namespace
}  // namespace quorvex::service
