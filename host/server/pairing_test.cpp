/*
 * Runs pairBoard and exportBoard against an emulated device and a service started by the fixture,
 * and checks the commands the device received, the calls the service got, the terminal text and
 * the returned route. Tests bend one step at a time by wrapping a service route, injecting a fault
 * or changing the device, then run the flow through pair() or exportRoute(). Those helpers drive a
 * manual clock, so windows of minutes pass without real waiting and timing can be checked exactly.
 * The last test swaps the emulator for a board with scripted replies.
 */
#include "host/server/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "dev/emulator/in_process_board.h"
#include "dev/emulator/tolva.h"
#include "dev/service/service.h"
#include "host/common/test_clock.h"
#include "host/device/commands.h"

namespace quorvex::server {
namespace {

using namespace std::chrono_literals;

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

bool anyStartsWith(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(prefix); });
}

// The protocol is fixed, so target and auth decide whether the route validates: claude-code with
// bearer passes, codex with api-key is refused as an unsupported combination.
json::value profileJSON(std::string_view target, std::string_view auth) {
  return json::object{{"id", "team-route"},
                      {"name", "Team route"},
                      {"target_cli", std::string(target)},
                      {"protocol", "anthropic-messages"},
                      {"base_url", "https://llm.example.com/v1"},
                      {"model", "model-a"},
                      {"auth_method", std::string(auth)},
                      {"key", "sk-test"},
                      {"extra", "ignored"}};
}

class PairBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NO_PROXY", "*", 1);
    ASSERT_TRUE(svc.start().has_value());
    // The base address is taken only after start() has succeeded. A fatal failure in SetUp keeps
    // gtest from running the test body, so no test goes on with an unset api.
    api = *newAPI(svc.base());
    device.setAutoPress(1ms);  // the user presses BOOT as soon as the device asks
  }

  // The phone approves with grant the moment the host first polls.
  void approveOnFirstPoll(std::optional<json::value> grant = std::nullopt) {
    // The current handler is copied out before it is replaced, so the new route can still delegate
    // to it. Approval comes before the delegation, which is why the very first answer already
    // reads "approved".
    route status = svc.routeFor("pair/status");
    // Without a grant the service hands out its default one; a null JSON value instead makes the
    // claim answer carry no grant.
    svc.addRoute("pair/status", [this, status, grant](const json::value& body) {
      (void)svc.approve(body.text("code"), grant);
      return status(body);
    });
  }

  // The flow on its own thread, the clock moved to each deadline it (or the emulator's BOOT
  // press, or a delayed answer of the service) waits for: polls and waits take no real time.
  result<settings::Profile> pair() {
    // The flow writes r through the captured reference, so r is read only after
    // advanceWhileBlocked has returned.
    result<settings::Profile> r;
    clk.advanceWhileBlocked([&] { r = pairBoard(board, api, out, options); });
    return r;
  }

  // Whether the flow abandoned the pairing on both sides.
  void expectCancelled() {
    EXPECT_TRUE(has(svc.callPaths(), "pair/cancel"));
    // This limits the helper to failures that come before pair/complete. The table of server
    // failures includes that call itself, so it checks the cancel steps directly.
    EXPECT_FALSE(has(svc.callPaths(), "pair/complete"));
    EXPECT_TRUE(has(device.received(), "CANCEL"));
    // back() on an empty vector is undefined, hence the fatal check. It leaves only this helper;
    // the calling test runs on.
    ASSERT_FALSE(svc.pairings().empty());
    EXPECT_EQ(svc.pairings().back().status, "cancelled");
  }

  using route = service::route;
  clock::manualScope clk;  // first: outlives the service and the device that wait on it
  service::service svc;
  API api;
  // Starts without a route, so the flow has to send PAIR_START and wait for a BOOT press.
  emulator::tolva device{{.bound = false}};
  emulator::inProcessBoard board{device};
  std::ostringstream out;
  // This base differs from the address of svc, so the page is built as base + "/p/" + code unless
  // a test sets another base.
  pairingOptions options{.defaultBase = "https://quorvex.app"};
};

TEST_F(PairBoardTest, PairsAFreshDevice) {
  // "z" is listed before "profile", so the prefix check on CONFIG_PUSH below can tell sorted keys
  // from insertion order.
  json::value grant = json::object{{"z", "<&>"}, {"profile", profileJSON("claude-code", "bearer")}};
  approveOnFirstPoll(grant);
  auto profile = pair();
  ASSERT_TRUE(profile.has_value()) << profile.error().text();
  EXPECT_EQ(profile->ID, "team-route");
  EXPECT_EQ(profile->Target, "claude-code");
  EXPECT_EQ(profile->Auth, "bearer");
  EXPECT_EQ(profile->Key, "sk-test");

  service::pairing p = svc.pairings().back();
  EXPECT_EQ(p.status, "completed");
  // The exact list also shows that one poll was enough and that pair/complete came last, after the
  // device had confirmed.
  EXPECT_EQ(svc.callPaths(), (std::vector<std::string>{"pair/session", "pair/status", "pair/claim",
                                                       "pair/complete"}));
  std::vector<std::string> sent = device.received();
  EXPECT_TRUE(has(sent, "PAIR_START"));
  std::string page = "https://quorvex.app/p/" + p.code;
  EXPECT_TRUE(has(sent, R"(PAIR_URL {"nonce":")" + p.nonce + R"(","url":")" + page + R"("})"));
  EXPECT_TRUE(has(sent, "CONFIG_PUSH " + json::write(grant)));
  EXPECT_TRUE(anyStartsWith(sent, "CONFIG_PUSH {\"profile\":"));  // keys sorted
  EXPECT_TRUE(has(sent, "CONFIG_GET " + p.nonce));
  EXPECT_FALSE(has(sent, "CANCEL"));
  // Comparing the whole text fixes the order of the three lines and shows that nothing else is
  // printed.
  EXPECT_EQ(out.str(), "Scan the device QR code, sign in, and choose a route. Verification code: " +
                           p.verificationCode + "\nPairing page: " + page +
                           "\nCheck the route name on your device, then press BOOT to confirm.\n");
  EXPECT_EQ(device.status().text("status"), "bound");
}

TEST_F(PairBoardTest, ResumesAPendingDeviceWithoutPairStart) {
  // Puts the device in the pending state with a nonce of its own, as an interrupted pairing would
  // leave it.
  auto started = board.command(context::background(), "PAIR_START");
  ASSERT_TRUE(started.has_value());
  // Drops the PAIR_START sent just above, so that the check below sees only what the flow sends.
  device.clearReceived();
  approveOnFirstPoll();
  auto profile = pair();
  ASSERT_TRUE(profile.has_value()) << profile.error().text();
  EXPECT_FALSE(has(device.received(), "PAIR_START"));
  service::pairing p = svc.pairings().back();
  EXPECT_EQ(p.nonce, started->text("nonce"));
  EXPECT_EQ(p.deviceId, started->text("device_id"));
  EXPECT_EQ(profile->ID, service::service::defaultGrant().find("profile")->text("id"));
}

TEST_F(PairBoardTest, PageAddressIsTheServersURLOnlyWithTheDefaultBase) {
  struct pageCase {
    std::string name;
    std::string defaultBase;
    bool serversURL;
  } cases[] = {
      {"default base", svc.base(), true},
      {"default base written with a slash", svc.base() + "/", true},
      {"development base", "https://quorvex.app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pass before left the device bound, so each case begins with a reset.
    device.reset(false);
    options.defaultBase = c.defaultBase;
    approveOnFirstPoll();
    ASSERT_TRUE(pair().has_value());
    std::string code = svc.pairings().back().code;
    std::string want = c.serversURL ? svc.base() + "/p/" + code : c.defaultBase + "/p/" + code;
    EXPECT_TRUE(anyStartsWith(device.received(), "PAIR_URL {\"nonce\":"));
    EXPECT_TRUE(std::ranges::any_of(device.received(), [&](const std::string& l) {
      return l.starts_with("PAIR_URL") && l.ends_with(R"("url":")" + want + R"("})");
    }));
  }
}

TEST_F(PairBoardTest, WithTheDefaultBaseThePageIsExactlyTheServersURL) {
  // Neither text is what the default base + "/p/" + code would give.
  for (std::string url : {std::string("https://phone.example/pair?c=1&x=<y>"), std::string()}) {
    SCOPED_TRACE(url);
    device.reset(false);
    out.str("");
    options.defaultBase = svc.base();
    route session = svc.routeFor("pair/session");
    // Only the "url" member of the real reply is changed; code, nonce and poll secret stay valid
    // and the pairing can still complete.
    svc.addRoute("pair/session", [session, url](const json::value& body) {
      service::reply r = session(body);
      r.body.set("url", url);
      return r;
    });
    approveOnFirstPoll();
    ASSERT_TRUE(pair().has_value());
    // Puts the plain handler back, so that the next pass wraps it and not this pass's wrapper.
    svc.addRoute("pair/session", session);
    std::string nonce = svc.pairings().back().nonce;
    // The expected line comes from the same builder the flow uses, so characters such as & and <
    // are written alike on both sides.
    EXPECT_TRUE(has(device.received(), device::cmd::pairUrl(nonce, url)));
    EXPECT_NE(out.str().find("\nPairing page: " + url + "\n"), std::string::npos) << out.str();
  }
}

TEST_F(PairBoardTest, ClaimWithNullGrantExpiresAndCancels) {
  approveOnFirstPoll();
  route claim = svc.routeFor("pair/claim");
  svc.addRoute("pair/claim", [claim](const json::value& body) {
    service::reply r = claim(body);
    // awaitGrant treats a null grant like a missing one: it leaves the loop at once, long before
    // the window ends, and reports the same expiry.
    r.body.set("grant", json::value());
    return r;
  });
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "pairing expired");
  EXPECT_FALSE(anyStartsWith(device.received(), "CONFIG_PUSH"));
  expectCancelled();
}

TEST_F(PairBoardTest, ClaimWithoutGrantExpiresAndCancelsServerFirst) {
  approveOnFirstPoll(json::value());  // claim answers without "grant"
  std::size_t deviceLinesAtCancel = 0;
  route cancel = svc.routeFor("pair/cancel");
  svc.addRoute("pair/cancel", [&, cancel](const json::value& body) {
    // By now the flow has sent STATUS, PAIR_START and PAIR_URL. The count is taken while the
    // cancel call is being served, so CANCEL must be the single line that follows.
    deviceLinesAtCancel = device.received().size();
    return cancel(body);
  });
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "pairing expired");
  expectCancelled();
  EXPECT_FALSE(anyStartsWith(device.received(), "CONFIG_PUSH"));
  // The server was told before the device: CANCEL came after the cancel call.
  EXPECT_EQ(device.received().size(), deviceLinesAtCancel + 1);
  EXPECT_EQ(device.received().back(), "CANCEL");
}

TEST_F(PairBoardTest, ApprovalReturnedByACallThatOutlivesTheDeadlineIsClaimed) {
  options.window = 50ms;
  approveOnFirstPoll();
  // The deadline falls at 50 ms, while the first call is still waiting; its answer arrives at 200
  // ms. The loop compares the clock only before a status call, so the approval is still claimed.
  svc.inject({.path = "pair/status", .delay = 200ms});
  auto profile = pair();
  ASSERT_TRUE(profile.has_value()) << profile.error().text();
  EXPECT_EQ(svc.callPaths(), (std::vector<std::string>{"pair/session", "pair/status", "pair/claim",
                                                       "pair/complete"}));
}

TEST_F(PairBoardTest, NoStatusCallStartsAfterTheDeadline) {
  options.window = 50ms;
  options.poll = 10ms;
  svc.inject({.path = "pair/status", .delay = 200ms});
  route status = svc.routeFor("pair/status");
  // The phone approves just after the first answer, which is still "pending".
  svc.addRoute("pair/status", [&, status](const json::value& body) {
    // The reply is made before the approval, so it says "pending". After it arrives at 200 ms and
    // the 10 ms sleep ends, the 50 ms deadline is past; a second call would have found the
    // approval, which makes the count of one meaningful.
    service::reply r = status(body);
    (void)svc.approve(body.text("code"));
    return r;
  });
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "pairing expired");
  EXPECT_EQ(std::ranges::count(svc.callPaths(), "pair/status"), 1);
  EXPECT_FALSE(has(svc.callPaths(), "pair/claim"));
  expectCancelled();
}

TEST_F(PairBoardTest, NoApprovalWithinTheWindowExpires) {
  options.window = 60ms;
  options.poll = 5ms;
  // Nobody approves here, so polls start at 0, 5, 10 and so on up to 55 ms. At 60 ms the clock is
  // no longer below the deadline and the loop ends.
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "pairing expired");
  // One call at the start of each 5 ms poll of the 60 ms window, none at its end.
  EXPECT_EQ(std::ranges::count(svc.callPaths(), "pair/status"), 12);
  expectCancelled();
}

struct failureCase {
  std::string name;
  service::fault f;
  std::string wantError;
};

TEST_F(PairBoardTest, ServerFailuresAfterTheSessionOpenedCancel) {
  const failureCase cases[] = {
      {"status down",
       {.path = "pair/status", .status = 503},
       "pairing server HTTP 503: SERVER_DOWN"},
      {"claim refused",
       {.path = "pair/claim", .status = 400, .error = "too_many_attempts"},
       "pairing server HTTP 400: too_many_attempts"},
      {"complete down",
       {.path = "pair/complete", .status = 500},
       "pairing server HTTP 500: SERVER_DOWN"},
      {"status unreadable",
       {.path = "pair/status", .body = "text"},
       "pairing server HTTP 0: NET_RESPONSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.reset(false);
    // Forgets the calls of the previous case, whose pair/cancel would otherwise satisfy the check
    // below.
    svc.clearCalls();
    approveOnFirstPoll();
    // The table relies on a fault being used up by its case: "claim refused" can only be reached
    // if pair/status works again after "status down".
    svc.inject(c.f);
    auto profile = pair();
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().text(), c.wantError);
    // The payload has to survive the way out through awaitGrant and finishPairing, so that a
    // caller can still recognise a server failure by type.
    EXPECT_NE(profile.error().payload<apiFailure>(), nullptr);
    EXPECT_TRUE(has(svc.callPaths(), "pair/cancel"));
    EXPECT_EQ(device.received().back(), "CANCEL");
  }
}

TEST_F(PairBoardTest, FailuresBeforeTheSessionOpenedCancelNothing) {
  svc.inject({.path = "pair/session", .status = 503});
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "pairing server HTTP 503: SERVER_DOWN");
  EXPECT_EQ(svc.callPaths(), std::vector<std::string>{"pair/session"});
  // The device has already answered STATUS and PAIR_START, but pairBoard returns before there is a
  // code to cancel with, and it leaves the device as it is.
  EXPECT_FALSE(has(device.received(), "CANCEL"));

  svc.clearCalls();
  // The unanswered command is the flow's first, STATUS, so deviceSession fails before the service
  // is contacted.
  device.changeFaults([](emulator::faults& f) { f.silentOnce = true; });
  profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "device response timeout");
  EXPECT_TRUE(svc.calls().empty());
}

TEST_F(PairBoardTest, ProfileThatFailsValidationAfterBootStillCancels) {
  // The device takes and confirms this route; the refusal comes from the host's own validation in
  // readRoute, after CONFIG_GET and before pair/complete.
  approveOnFirstPoll(json::object{{"profile", profileJSON("codex", "api-key")}});
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "unsupported CLI/protocol/auth combination");
  EXPECT_TRUE(anyStartsWith(device.received(), "CONFIG_GET "));
  expectCancelled();
}

TEST_F(PairBoardTest, GrantBeyondTheFrameLimitFailsAndCancels) {
  // The blob makes the CONFIG_PUSH line too long, and the board refuses it before the device
  // receives anything. The short CANCEL still gets through.
  json::value grant = json::object{{"blob", std::string(6200, 'g')},
                                   {"profile", profileJSON("claude-code", "api-key")}};
  approveOnFirstPoll(grant);
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "command exceeds device frame limit");
  EXPECT_FALSE(anyStartsWith(device.received(), "CONFIG_PUSH"));
  expectCancelled();
}

TEST_F(PairBoardTest, NoBootPressTimesOutAndCancels) {
  // Switches off the automatic BOOT press, so the wait for "bound" can only run out.
  device.setAutoPress(std::nullopt);
  options.confirmWait = 100ms;
  approveOnFirstPoll();
  auto profile = pair();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "physical confirmation timed out");
  expectCancelled();
}

class ExportBoardTest : public ::testing::Test {
 protected:
  // As pair() above: the export on its own thread, the clock moved to each deadline.
  result<settings::Profile> exportRoute() {
    result<settings::Profile> r;
    took = clk.advanceWhileBlocked([&] { r = exportBoard(board, out); });
    return r;
  }
  clock::manualScope clk;
  clock::duration took{};
  emulator::tolva device;  // bound, holding the demo route
  emulator::inProcessBoard board{device};
  std::ostringstream out;
};

TEST_F(ExportBoardTest, ReadsTheRouteAfterBoot) {
  // This fixture sets no automatic press, so a test that expects a route has to ask for one.
  device.setAutoPress(1ms);
  auto profile = exportRoute();
  ASSERT_TRUE(profile.has_value()) << profile.error().text();
  EXPECT_EQ(profile->ID, emulator::tolva::demoProfile().text("id"));
  EXPECT_EQ(profile->Key, emulator::tolva::demoProfile().text("key"));
  EXPECT_EQ(out.str(), "Export requested: check the route, then press BOOT.\n");
  EXPECT_FALSE(std::ranges::count(device.received(), "CANCEL"));
}

TEST_F(ExportBoardTest, NoBootWithinTheWaitTimesOut) {
  auto profile = exportRoute();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "physical confirmation timed out");
  // Equality holds only if the wait alone moves the manual clock: the commands before it and the
  // CANCEL after it must add nothing to the 30 s.
  EXPECT_EQ(took, exportConfirmWait);
  EXPECT_EQ(device.received().back(), "CANCEL");
}

TEST_F(ExportBoardTest, InvalidRouteIsRefused) {
  // The BOOT press succeeds and the device hands the route over; it is readRoute on the host that
  // rejects the id.
  device.setProfiles({json::object{{"id", "Bad ID"}, {"name", "x"}}});
  device.setAutoPress(1ms);
  auto profile = exportRoute();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(), "invalid profile length or id");
}

// A device whose replies are fixed per command word, for replies the emulator never gives.
class scriptedBoard final : public device::runtimeBoard {
 public:
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, json::value, std::less<>> replies;
  std::vector<std::string> sent;
  result<json::value> command(const context::ptr&, std::string_view text) override {
    sent.emplace_back(text);
    // Keys on the first word: "CONFIG_GET abc" and a bare "CONFIG_GET" both look up CONFIG_GET,
    // since without a space find gives npos and substr keeps the whole text.
    auto it = replies.find(text.substr(0, text.find(' ')));
    // A command with no scripted reply succeeds with an empty object, so a flow that went on too
    // far would show up in sent.
    if (it == replies.end()) return json::value(json::object{});
    return it->second;
  }
};

TEST(ExportChallenge, MissingOrEmptyNonceFails) {
  // The number 42 counts as missing too, because the nonce is read as text and only a string will
  // do.
  const json::value replies[] = {
      json::object{},
      json::object{{"export_nonce", ""}},
      json::object{{"export_nonce", 42}},
  };
  for (const auto& reply : replies) {
    scriptedBoard board;
    board.replies["CONFIG_GET"] = reply;
    std::ostringstream out;
    auto profile = exportBoard(board, out);
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().text(), "missing export challenge");
    // No CANCEL follows, since exportBoard returns before it starts waiting for a confirmation;
    // the prompt is not printed either.
    EXPECT_EQ(board.sent, std::vector<std::string>{"CONFIG_GET"});
    EXPECT_TRUE(out.str().empty());
  }
}

}  // namespace
}  // namespace quorvex::server
