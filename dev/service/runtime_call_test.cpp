// runtime/challenge and runtime/call against real device proofs, and the mock provider behind
// them: its shapes, controls, cuts, stalls and long streams.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "dev/emulator/in_process_board.h"
#include "dev/emulator/tolva.h"
#include "dev/service/control.h"
#include "dev/service/proof_check.h"
#include "dev/service/service.h"
#include "host/common/encoding.h"

namespace quorvex::service {
namespace {

using namespace std::chrono_literals;

// Bound on the waits for the service's writer, which answers in milliseconds.
constexpr auto answerWait = 10s;

// The built-in words of the default five deltas, joined. Streamed and sized answers must both give
// exactly this text.
constexpr std::string_view defaultText = "Hello from the emulated provider.";

// One server-sent event as parseEvents reads it. A block with several data lines would keep the
// last one.
struct sse {
  std::string name;  // empty for a data-only event
  std::string data;
};

// The complete events of a stream, in order; a piece cut short at the end is left out.
std::vector<sse> parseEvents(std::string_view text) {
  std::vector<sse> events;
  for (std::size_t at = 0, end; (end = text.find("\n\n", at)) != std::string_view::npos;
       at = end + 2) {
    sse e;
    std::string_view block = text.substr(at, end - at);
    while (!block.empty()) {
      std::string_view line = block.substr(0, block.find('\n'));
      // The block's last line has no newline after it, so size + 1 would go one past the end: for
      // "data: x" the line has 7 bytes and min(7, 8) removes 7.
      block.remove_prefix(std::min(block.size(), line.size() + 1));
      // 7 and 6 are the lengths of the prefixes "event: " and "data: ".
      if (line.starts_with("event: ")) e.name = line.substr(7);
      if (line.starts_with("data: ")) e.data = line.substr(6);
    }
    events.push_back(std::move(e));
  }
  return events;
}

// Text that does not parse gives null, so a broken answer shows up as a failed comparison in the
// test.
json::value parsed(std::string_view text) {
  auto p = json::parse(text);
  return p ? p->value : json::value();
}

// The member at a path of keys and array indexes, null when absent.
json::value at(json::value v, std::initializer_list<std::variant<std::string, int>> path) {
  for (const auto& step : path) {
    // Stays null when the key is absent, when an index meets something other than an array, or
    // when the index is past the end. A negative index becomes a huge size_t and fails the same
    // bound.
    const json::value* next = nullptr;
    if (const auto* key = std::get_if<std::string>(&step)) {
      next = v.find(*key);
    } else if (const json::array* a = v.asArray();
               a != nullptr && std::size_t(std::get<int>(step)) < a->size()) {
      next = &(*a)[std::get<int>(step)];
    }
    if (next == nullptr) return {};
    json::value inner = *next;  // next points into v
    v = std::move(inner);
  }
  return v;
}

// Both a missing member and one that is not text give "", so a wrong shape fails the comparison
// with the expected text.
std::string textAt(const json::value& v,
                   std::initializer_list<std::variant<std::string, int>> path) {
  json::value found = at(v, path);
  return found.asString() ? *found.asString() : "";
}

// What a client of runtime/call got.
struct answer {
  // Stays 0 when no response headers arrived.
  int status = 0;
  std::string contentType;
  std::string body;       // unless a receiver took it
  bool complete = false;  // the client read the whole answer
};

// What names a runtime session to the service: its code and the poll secret given out when it was
// opened.
struct credential {
  std::string code, secret;
};

// Each test gets its own service and device, with one session already approved by the phone and
// confirmed on the device. SetUp makes no runtime/call, so a test's first call has index 0 in
// providerCalls.
class RuntimeCallTest : public testing::Test {
 protected:
  void SetUp() override {
    auto base = svc.start();
    ASSERT_TRUE(base.has_value()) << base.error().text();
    // The port follows the last colon; searching from the front would find the one after the
    // scheme.
    port = std::stoi(base->substr(base->rfind(':') + 1));
    // Comes before authorize(), whose SESSION_START names this package.
    device.setPackages({json::object{{"id", "acme"}, {"package_hash", "h"}}});
    session = authorize();
  }

  // A request that gets no answer returns status 0 and a null value.
  std::pair<int, json::value> post(const std::string& path, const json::value& body) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post(path, json::write(body), "application/json");
    if (!res) return {0, {}};
    return {res->status, parsed(res->body)};
  }

  // Runs one device command. A failure is recorded without ending the test, and the caller goes on
  // with a null value.
  json::value device_(std::string_view command) {
    auto reply = board.command(context::background(), command);
    EXPECT_TRUE(reply) << command << ": " << (reply ? "" : reply.error().text());
    return reply ? *reply : json::value();
  }

  // The host's authorization: SESSION_START, runtime/session, SESSION_URL, the phone's approval,
  // runtime/status, SESSION_GRANT and BOOT.
  credential authorize() {
    json::value attestation = device_(R"(SESSION_START {"host_id":"host-1","package_id":"acme"})");
    auto [status, opened] =
        post("/api/runtime/session", json::object{{"attestation", attestation}});
    EXPECT_EQ(status, 200);
    credential cred{opened.text("code"), opened.text("poll_secret")};
    // The nonce is inside the attestation's base64 payload, not beside it, so the payload is
    // decoded before SESSION_URL can give the device the nonce together with the service's URL.
    json::value payload = parsed(encoding::base64Decode(attestation.text("payload")).value_or(""));
    device_("SESSION_URL " + json::write(json::object{{"nonce", payload.text("nonce")},
                                                      {"url", opened.text("url")}}));
    httplib::Client phone("127.0.0.1", port);
    // The phone page needs only the code. The approval must come before the status request, since
    // a pending session is answered without a grant.
    EXPECT_TRUE(phone.Post("/r/" + cred.code + "/approve"));
    json::value approved = post("/api/runtime/status", credentialJSON(cred)).second;
    EXPECT_EQ(approved.text("status"), "approved");
    device_("SESSION_GRANT " + json::write(*approved.find("grant")));
    // The button press must be taken as the confirmation of this session; the STATUS check after
    // it shows that the device then holds the session under the same code.
    EXPECT_EQ(device.pressBoot(), emulator::confirmation::session);
    EXPECT_EQ(device_("STATUS").text("runtime_session"), cred.code);
    return cred;
  }

  static json::value credentialJSON(const credential& c) {
    return json::object{{"code", c.code}, {"poll_secret", c.secret}};
  }

  // For challenges that should be accepted, as it expects 200; the refusal tests that need another
  // status post directly. The hash is taken over the raw body, before any base64.
  json::value challenge(std::string_view body, std::string path, const credential& c) {
    json::value request = credentialJSON(c);
    request.set("body_hash", sha256Hex(body));
    request.set("path", std::move(path));
    auto [status, reply] = post("/api/runtime/challenge", request);
    EXPECT_EQ(status, 200) << json::write(reply);
    return reply;
  }

  // Only the inner challenge object goes to the device; the request_id beside it is sent back to
  // the service by callFor.
  json::value prove(const json::value& challengeReply) {
    return device_("SESSION_PROVE " + json::write(*challengeReply.find("challenge")));
  }

  // The call the host makes for body at path: a fresh challenge and the device's proof of it.
  json::value callFor(std::string_view body, std::string path = "/v1/messages") {
    // Each challenge is good for one accepted call, so a new one is issued here each time. It
    // binds the raw body, while the call carries that body in base64.
    json::value issued = challenge(body, std::move(path), session);
    return json::object{{"body", encoding::base64Encode(body)},
                        {"code", session.code},
                        {"poll_secret", session.secret},
                        {"proof", prove(issued)},
                        {"request_id", *issued.find("request_id")}};
  }

  // Posts a call. With onData, each piece read goes there instead of into the body, and a false
  // from it closes the connection.
  answer send(const json::value& call, std::function<bool(std::string_view)> onData = {},
              httplib::Client* client = nullptr) {
    httplib::Client own("127.0.0.1", port);
    // A test passes its own client when another thread has to close the connection during the
    // answer.
    if (client == nullptr) client = &own;
    answer a;
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/runtime/call";
    req.body = json::write(call);
    req.set_header("Content-Type", "application/json");
    // EachPathAnswersInItsShape looks for this header in the recorded call.
    req.set_header("X-Probe", "seen");
    // Runs when the headers are in, before the body. Status and type are therefore known even for
    // an answer that is cut off later.
    req.response_handler = [&](const httplib::Response& r) {
      a.status = r.status;
      a.contentType = r.get_header_value("Content-Type");
      return true;
    };
    // Collects the body piece by piece, so what arrived before a cut stays in a.body although the
    // request as a whole fails.
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
      if (onData) return onData(std::string_view(data, n));
      a.body.append(data, n);
      return true;
    };
    // False when the connection ended before the answer did, or when onData asked to stop.
    a.complete = bool(client->send(req));
    return a;
  }

  // The board is built on device, so device must be declared before it and is destroyed after it.
  service svc;
  emulator::tolva device;
  emulator::inProcessBoard board{device};
  int port = 0;
  credential session;
};

// Checks that the expiry is counted from the session's approval and follows the current grant
// settings, and that a pending session gets neither grant nor expiry.
TEST_F(RuntimeCallTest, StatusHandsOutTheGrantAndItsExpiry) {
  struct grantCase {
    std::string name;
    std::optional<grantSettings> settings;
    std::optional<std::chrono::seconds> wantLifetime;  // none: expires_at left out
  } cases[] = {
      {"default", std::nullopt, defaultSessionLifetime},
      {"short", grantSettings{.lifetime = 90s}, 90s},
      {"left out", grantSettings{.expiresAt = false}, std::nullopt},
  };
  // A copy taken once: the approval time does not change between the cases, although each makes
  // its own status request.
  runtimeSession kept = *svc.findRuntimeSession(session.code);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings stay in force once set, so the case without any must come first to see the
    // defaults.
    if (c.settings) svc.setGrantSettings(*c.settings);
    json::value reply = post("/api/runtime/status", credentialJSON(session)).second;
    EXPECT_EQ(at(reply, {"grant", "code"}), json::value(session.code));
    const json::value* expires = reply.find("expires_at");
    if (!c.wantLifetime) {
      EXPECT_EQ(expires, nullptr);
      continue;
    }
    // With a lifetime of 90 s, an approval at 12:00:00 gives an expiry of 12:01:30. The conversion
    // goes to whole seconds, as the service's text has no fraction.
    std::time_t want = std::chrono::system_clock::to_time_t(kept.approvedAt + *c.wantLifetime);
    std::tm utc{};
    gmtime_r(&want, &utc);
    // The text takes 20 characters and its terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    EXPECT_EQ(reply.text("expires_at"), text);
  }
  // A pending session has no grant yet.
  json::value pending =
      post("/api/runtime/session", json::object{{"attestation", json::object{}}}).second;
  json::value reply =
      post("/api/runtime/status", json::object{{"code", pending.text("code")},
                                               {"poll_secret", pending.text("poll_secret")}})
          .second;
  EXPECT_EQ(reply.find("grant"), nullptr);
  EXPECT_EQ(reply.find("expires_at"), nullptr);
}

// Two challenges for the same body and path repeat the hash and path but must differ in nonce and
// request_id; otherwise a proof made for one call would fit another.
TEST_F(RuntimeCallTest, ChallengeBindsTheBodyAndPathOnce) {
  json::value first = challenge("{}", "/v1/messages", session);
  json::value second = challenge("{}", "/v1/messages", session);
  EXPECT_EQ(at(first, {"challenge", "body_hash"}), json::value(sha256Hex("{}")));
  EXPECT_EQ(at(first, {"challenge", "path"}), json::value("/v1/messages"));
  EXPECT_EQ(textAt(first, {"challenge", "nonce"}).size(), 32u);
  EXPECT_FALSE(first.text("request_id").empty());
  EXPECT_NE(first.text("request_id"), second.text("request_id"));
  EXPECT_NE(at(first, {"challenge", "nonce"}), at(second, {"challenge", "nonce"}));
}

TEST_F(RuntimeCallTest, ChallengeRefusals) {
  json::value pending =
      post("/api/runtime/session", json::object{{"attestation", json::object{}}}).second;
  // Opened with an empty attestation and approved by nobody, so its code and secret are right and
  // only its state is refused.
  credential notApproved{pending.text("code"), pending.text("poll_secret")};
  // Each case spoils one thing. The upper-case hash keeps its full 64 characters, so it is refused
  // for the letter case and not for its length.
  struct refusal {
    std::string name;
    credential cred;
    std::string hash, path;
    int status;
    std::string error;
  } cases[] = {
      {"unknown code",
       {"NOPE", session.secret},
       sha256Hex(""),
       "/v1/messages",
       404,
       "session_not_found"},
      {"wrong secret",
       {session.code, "nope"},
       sha256Hex(""),
       "/v1/messages",
       401,
       "invalid_session"},
      {"not approved", notApproved, sha256Hex(""), "/v1/messages", 409, "session_inactive"},
      {"upper-case hash", session, "AB" + sha256Hex("").substr(2), "/v1/messages", 400,
       "invalid_request"},
      {"short hash", session, "abc", "/v1/messages", 400, "invalid_request"},
      {"no path", session, sha256Hex(""), "", 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::value request = credentialJSON(c.cred);
    request.set("body_hash", c.hash);
    request.set("path", c.path);
    auto [status, reply] = post("/api/runtime/challenge", request);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reply.text("error"), c.error);
  }
  // Comes after the cases, which need the session to be approved. An ended session is refused just
  // like one that was not approved yet.
  ASSERT_TRUE(svc.setRuntimeStatus(session.code, "ended").has_value());
  auto [status, reply] =
      post("/api/runtime/challenge", json::object{{"body_hash", sha256Hex("")},
                                                  {"code", session.code},
                                                  {"path", "/v1/messages"},
                                                  {"poll_secret", session.secret}});
  EXPECT_EQ(status, 409);
  EXPECT_EQ(reply.text("error"), "session_inactive");
}

// Each refused call must answer 403 with its own error and leave a record that is not verified.
TEST_F(RuntimeCallTest, CallRefusals) {
  // Another session's challenge, which this session's call must not use.
  json::value other =
      post("/api/runtime/session", json::object{{"attestation", json::object{}}}).second;
  // Approved directly, without a device, because a challenge is issued only for an approved
  // session.
  ASSERT_TRUE(svc.setRuntimeStatus(other.text("code"), "approved").has_value());
  std::string otherRequest =
      challenge("{}", "/v1/messages", {other.text("code"), other.text("poll_secret")})
          .text("request_id");
  // The function gets a call that would be accepted and changes one thing, in the call or in the
  // service's state. The case that ends the session must stay last, since callFor needs the
  // session running.
  struct refusal {
    std::string name;
    std::function<void(json::value& call)> spoil;
    std::string error;
  } cases[] = {
      {"proof of another challenge",
       [&](json::value& call) {
         // A genuine proof by the same device, but of a second challenge with another nonce, so it
         // does not fit the call's own request_id.
         call.set("proof", prove(challenge("{}", "/v1/messages", session)));
       },
       "invalid_proof"},
      {"proof without signature", [](json::value& call) { call.set("proof", json::object{}); },
       "invalid_proof"},
      {"reused request_id", [&](json::value& call) { EXPECT_EQ(send(call).status, 200); },
       "request_used"},
      {"other body", [](json::value& call) { call.set("body", encoding::base64Encode("{ }")); },
       "body_mismatch"},
      {"body not base64", [](json::value& call) { call.set("body", "{}"); }, "invalid_body"},
      {"unknown request_id", [](json::value& call) { call.set("request_id", "req_nope"); },
       "unknown_request"},
      {"another session's request_id",
       [&](json::value& call) { call.set("request_id", otherRequest); }, "unknown_request"},
      {"wrong secret", [](json::value& call) { call.set("poll_secret", "nope"); },
       "invalid_session"},
      {"unknown session", [](json::value& call) { call.set("code", "NOPE"); }, "session_not_found"},
      {"session ended", [&](json::value&) { post("/api/runtime/end", credentialJSON(session)); },
       "session_inactive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::value call = callFor("{}");
    c.spoil(call);
    // Counted after spoil, because the reused request_id case sends the call once itself, with
    // success. The send below is then the second use and adds exactly one record.
    std::size_t before = svc.providerCalls().size();
    answer a = send(call);
    // Calls are refused with 403 throughout these cases, where runtime/challenge answers 404, 401
    // or 409 for the same session errors.
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.contentType, "application/json");
    EXPECT_EQ(parsed(a.body).text("error"), c.error);
    std::vector<providerCall> calls = svc.providerCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_FALSE(calls.back().verified);
    EXPECT_EQ(calls.back().refusal, c.error);
    EXPECT_EQ(calls.back().ending, "refused");
  }
  // An array is valid JSON but not an object, so it is refused as a malformed request before any
  // session check applies.
  answer notObject = send(json::array{});
  EXPECT_EQ(notObject.status, 400);
  EXPECT_EQ(parsed(notObject.body).text("error"), "invalid_request");
}

// Sends one call per path and form, then checks the record, the content type, the order of the
// events and the text that the deltas join to.
TEST_F(RuntimeCallTest, EachPathAnswersInItsShape) {
  using extract = std::function<std::string(const json::value&)>;
  // The head and tail names are in stream order. Chat completions have events without names, so
  // their entries are empty strings that only count the events.
  struct shapeCase {
    std::string path;
    bool stream;
    std::vector<std::string> head, tail;  // a stream's event names around its deltas
    std::string deltaName;
    extract deltaText;  // of a delta event's data, or of the whole JSON answer
  } cases[] = {
      {"/v1/messages",
       true,
       {"message_start", "content_block_start"},
       {"content_block_stop", "message_delta", "message_stop"},
       "content_block_delta",
       [](const json::value& d) {
         return textAt(d, {"delta", "text"});
       }},
      {"/v1/messages",
       false,
       {},
       {},
       "",
       [](const json::value& d) {
         return textAt(d, {"content", 0, "text"});
       }},
      {"/v1/responses",
       true,
       {"response.created", "response.output_item.added", "response.content_part.added"},
       {"response.output_text.done", "response.content_part.done", "response.output_item.done",
        "response.completed"},
       "response.output_text.delta",
       [](const json::value& d) { return d.text("delta"); }},
      {"/v1/responses/compact",
       false,
       {},
       {},
       "",
       [](const json::value& d) {
         return textAt(d, {"output", 0, "content", 0, "text"});
       }},
      {"/v1/chat/completions",
       true,
       {""},
       {"", ""},
       "",
       [](const json::value& d) {
         return textAt(d, {"choices", 0, "delta", "content"});
       }},
      {"/v1/chat/completions",
       false,
       {},
       {},
       "",
       [](const json::value& d) {
         return textAt(d, {"choices", 0, "message", "content"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.stream ? " streamed" : ""));
    // The model name is repeated in a sized answer and checked there; the stream member selects
    // the form of the answer.
    std::string body = json::write(json::object{{"model", "m-1"}, {"stream", c.stream}});
    answer a = send(callFor(body, c.path));
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.status, 200);
    // The service records the ending once the library lets go, maybe after the client has read.
    auto ended = svc.awaitProviderCallEnded(svc.providerCalls().size() - 1, answerWait);
    ASSERT_TRUE(ended.has_value());
    const providerCall& recorded = *ended;
    EXPECT_TRUE(recorded.verified);
    EXPECT_EQ(recorded.path, c.path);
    // The record holds the body after base64 decoding, so it equals the text that was hashed for
    // the challenge.
    EXPECT_EQ(recorded.body, body);
    EXPECT_EQ(recorded.ending, "complete");
    EXPECT_NE(
        std::ranges::find(recorded.headers, std::pair<std::string, std::string>("X-Probe", "seen")),
        recorded.headers.end());
    if (!c.stream) {
      EXPECT_EQ(a.contentType, "application/json");
      // The whole answer must parse as JSON, with the deltas' text standing where the marker was.
      json::value message = parsed(a.body);
      EXPECT_EQ(message.text("model"), "m-1");
      EXPECT_EQ(c.deltaText(message), defaultText);
      continue;
    }
    EXPECT_EQ(a.contentType, "text/event-stream");
    std::vector<sse> events = parseEvents(a.body);
    // The messages stream has 2 + 5 + 3 = 10 events, the responses stream 3 + 5 + 4 = 12 and the
    // chat stream 1 + 5 + 2 = 8.
    ASSERT_EQ(events.size(), c.head.size() + defaultDeltas + c.tail.size());
    std::string text;
    for (std::size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(i);
      bool delta = i >= c.head.size() && i < c.head.size() + defaultDeltas;
      // Picks the expected name by position. In the responses stream, event 8 is tail[8 - 3 - 5] =
      // tail[0], response.output_text.done.
      std::string want = i < c.head.size() ? c.head[i]
                         : delta           ? c.deltaName
                                           : c.tail[i - c.head.size() - defaultDeltas];
      EXPECT_EQ(events[i].name, want);
      // The end mark of a chat stream is not JSON, so it is skipped before parsing and must be the
      // last event.
      if (events[i].data == "[DONE]") {
        EXPECT_EQ(i, events.size() - 1);
        continue;
      }
      json::value data = parsed(events[i].data);
      ASSERT_TRUE(data.isObject()) << events[i].data;
      // Named events repeat their name in the "type" member; chat chunks have no name to compare.
      if (!events[i].name.empty()) {
        EXPECT_EQ(data.text("type"), events[i].name);
      }
      // The Responses events count up from 0, one a piece.
      if (const json::value* n = data.find("sequence_number")) {
        EXPECT_EQ(n->asNumber()->value, double(i));
      }
      // Only the deltas are joined. The closing responses events carry the whole text again and
      // would double it.
      if (delta) text += c.deltaText(data);
    }
    EXPECT_EQ(text, defaultText);
  }
}

TEST_F(RuntimeCallTest, CountTokensAndUnknownPathsAnswerJSON) {
  answer count = send(callFor(R"({"model":"m-1","messages":[]})", "/v1/messages/count_tokens"));
  EXPECT_EQ(count.status, 200);
  // The count is a rough one, so the test asks only that it be above zero.
  EXPECT_GT(parsed(count.body).num("input_tokens").value_or(0), 0);
  answer unknown = send(callFor("{}", "/v1/models"));
  // The call passes its checks, so this is the provider's 404 for the path and not a 403 refusal.
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(parsed(unknown.body).text("error"), "unknown_path");
}

TEST_F(RuntimeCallTest, CompletedResponseRepeatsTheText) {
  answer a = send(callFor(R"({"stream":true})", "/v1/responses"));
  // The last event is response.completed, as this stream has no [DONE] after it. The default text
  // is far below the limit for repeating it, so it must be there in full.
  json::value completed = parsed(parseEvents(a.body).back().data);
  EXPECT_EQ(textAt(completed, {"response", "output", 0, "content", 0, "text"}), defaultText);
  EXPECT_EQ(textAt(completed, {"response", "status"}), "completed");
}

// A status control replaces the provider's answer with an error, for as many answers as its times
// say. Without an error text of its own, the answer gets one that depends on the status.
TEST_F(RuntimeCallTest, StatusControlsAnswerInsteadOfTheProvider) {
  struct statusCase {
    providerControl control;
    std::string wantError;
  } cases[] = {
      {{.status = 403}, "forbidden"},
      {{.status = 429}, "rate_limited"},
      {{.status = 500}, "provider_error"},
      {{.status = 429, .error = "slow_down"}, "slow_down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control.status);
    svc.controlProvider(c.control);
    answer refused = send(callFor("{}"));
    EXPECT_EQ(refused.status, c.control.status);
    EXPECT_EQ(parsed(refused.body).text("error"), c.wantError);
    // The call itself passed every check. The error comes from the simulated provider, so even a
    // 403 here is a verified call.
    EXPECT_TRUE(svc.providerCalls().back().verified);
    EXPECT_EQ(send(callFor("{}")).status, 200) << "a control is for one answer";
  }
  // Two answers use this control up, and the third is normal again.
  svc.controlProvider({.times = 2, .status = 500});
  EXPECT_EQ(send(callFor("{}")).status, 500);
  EXPECT_EQ(send(callFor("{}")).status, 500);
  EXPECT_EQ(send(callFor("{}")).status, 200);
  // With times 0 the control would stay for good, so it is cleared before the last call.
  svc.controlProvider({.times = 0, .status = 500});
  EXPECT_EQ(send(callFor("{}")).status, 500);
  svc.clearProviderControls();
  EXPECT_EQ(send(callFor("{}")).status, 200);
}

TEST_F(RuntimeCallTest, SizeAndPacingShapeTheDeltas) {
  svc.controlProvider({.pacing = 30ms, .deltas = 3, .deltaBytes = 10});
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::string body;
  answer a = send(callFor(R"({"stream":true})"), [&](std::string_view piece) {
    // Notes when each piece of data reaches the client, for the pacing check below.
    arrivals.push_back(std::chrono::steady_clock::now());
    body += piece;
    return true;
  });
  ASSERT_TRUE(a.complete);
  std::vector<sse> events = parseEvents(body);
  // Two opening events, three deltas and three closing ones.
  ASSERT_EQ(events.size(), 8u);
  std::vector<std::string> texts;
  for (const sse& e : events) {
    if (e.name == "content_block_delta") texts.push_back(textAt(parsed(e.data), {"delta", "text"}));
  }
  // A delta of a set size is one letter repeated, and the letter moves on with the delta's index.
  EXPECT_EQ(texts, (std::vector<std::string>{"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"}));
  ASSERT_GE(arrivals.size(), 2u);
  // Eight events have seven gaps, so at least 210 ms pass between the first and the last. There is
  // no upper bound, as a busy machine may take longer.
  EXPECT_GE(arrivals.back() - arrivals.front(), 7 * 30ms) << "eight events, paced";

  // A JSON answer of the same size carries the same text.
  svc.controlProvider({.deltas = 3, .deltaBytes = 10});
  answer whole = send(callFor("{}"));
  EXPECT_EQ(textAt(parsed(whole.body), {"content", 0, "text"}), "aaaaaaaaaabbbbbbbbbbcccccccccc");
}

// A cut closes the connection after the given number of pieces, so the client sees a started
// answer that does not finish.
TEST_F(RuntimeCallTest, CutClosesTheConnectionMidAnswer) {
  struct cutCase {
    std::string name, body;
    int cutAfter;
    std::size_t wantEvents;  // complete events the client read
  } cases[] = {
      {"stream", R"({"stream":true})", 3, 3},
      {"stream before any event", R"({"stream":true})", 0, 0},
      {"JSON after its opening", "{}", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.controlProvider({.cutAfter = c.cutAfter});
    answer a = send(callFor(c.body));
    EXPECT_FALSE(a.complete);
    // The headers go out before the cut, so the client sees 200 even when no piece follows.
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(parseEvents(a.body).size(), c.wantEvents);
    auto recorded = svc.awaitProviderCallEnded(svc.providerCalls().size() - 1, answerWait);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->ending, "cut");
    // The pieces are counted for JSON too: a sized answer cut after 1 has written its opening and
    // none of its text.
    EXPECT_EQ(recorded->pieces, std::size_t(c.cutAfter));
  }
}

// Follows a stalled answer from both ends: the service must keep it open while the client stays
// and end it when the client goes.
TEST_F(RuntimeCallTest, StallHoldsTheAnswerUntilTheClientLeaves) {
  svc.controlProvider({.stallAfter = 2});
  // The client and body are declared before the thread that uses them, so the thread is joined
  // before they are destroyed, even when an assertion returns early.
  httplib::Client client("127.0.0.1", port);
  std::string body;
  std::jthread tool([&] {
    answer a = send(
        callFor(R"({"stream":true})"),
        [&](std::string_view piece) {
          body += piece;
          return true;
        },
        &client);
    EXPECT_FALSE(a.complete);
  });
  auto stalled =
      svc.awaitProviderCall(0, answerWait, [](const providerCall& c) { return c.pieces == 2; });
  // The answer stalls with its count at 2, so the wait cannot miss that state. From here on the
  // service is known to be holding the connection.
  ASSERT_TRUE(stalled.has_value());
  // A short wait that is meant to run out: no ending may be recorded while the client is still
  // connected.
  EXPECT_FALSE(svc.awaitProviderCallEnded(0, 100ms).has_value()) << "ended while stalled";
  client.stop();  // the tool goes away
  // Joined before body is read, since the receiver in that thread writes to it.
  tool.join();
  EXPECT_EQ(parseEvents(body).size(), 2u);
  auto ended = svc.awaitProviderCallEnded(0, answerWait);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->ending, "client_gone");
  EXPECT_EQ(ended->pieces, 2u);
}

// A stalled answer would otherwise last until its client leaves, and this client stays. stop()
// must end it by itself.
TEST_F(RuntimeCallTest, StopEndsAStalledAnswer) {
  svc.controlProvider({.stallAfter = 1});
  // The request blocks until the answer ends, so it runs in its own thread while the test calls
  // stop().
  std::jthread tool([&] { EXPECT_FALSE(send(callFor(R"({"stream":true})")).complete); });
  ASSERT_TRUE(
      svc.awaitProviderCall(0, answerWait, [](const providerCall& c) { return c.pieces == 1; }));
  svc.stop();
  tool.join();
  // The record can still be read after the stop and tells this ending apart from a client that
  // left.
  EXPECT_EQ(svc.providerCalls().at(0).ending, "stopped");
}

TEST_F(RuntimeCallTest, ALongStreamIsMadeAsItIsWritten) {
  // Made piece by piece as it is written: most of it does not exist yet when the first bytes
  // are read. (Its memory is measured by the benchmarks, outside the sanitizers' quarantine.)
  constexpr int deltas = 200;
  // 200 deltas of 65536 bytes make 13107200 bytes of text.
  constexpr std::size_t deltaBytes = 64 * 1024;  // about 13 MB in all
  svc.controlProvider({.deltas = deltas, .deltaBytes = deltaBytes});
  std::size_t received = 0;
  std::optional<std::size_t> writtenAtFirstRead;
  answer a = send(callFor(R"({"stream":true})"), [&](std::string_view piece) {
    // Read inside the receiver, while the service is still writing, and only at the first piece of
    // data.
    if (!writtenAtFirstRead) writtenAtFirstRead = svc.providerCalls().at(0).pieces;
    received += piece.size();
    return true;
  });
  ASSERT_TRUE(a.complete);
  ASSERT_TRUE(writtenAtFirstRead.has_value());
  // Fewer than 100 of the pieces may be written by then. The bound is loose because the
  // connection's buffers take in some pieces before the client reads.
  EXPECT_LT(*writtenAtFirstRead, std::size_t(deltas) / 2) << "made before it was read";
  auto recorded = svc.awaitProviderCallEnded(0, answerWait);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->ending, "complete");
  // The 5 are the two opening and three closing events around the deltas.
  EXPECT_EQ(recorded->pieces, std::size_t(deltas) + 5);
  // Both sides count body bytes, without the framing of the chunked transfer.
  EXPECT_EQ(recorded->bytes, received);
  // Strictly more than the text alone, as each delta comes wrapped in its event.
  EXPECT_GT(received, deltas * deltaBytes);
}

// The numbers are all different, so two members swapped in the decoding would show.
TEST(ProviderControl, ReadsEveryMember) {
  auto c = providerControlFromJSON(
      parsed(R"({"times":3,"pacing_ms":7,"deltas":4,"delta_bytes":9,"status":429,"error":"e",)"
             R"("stall_after":5,"cut_after":6,"encoding":"gzip"})"));
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->times, 3);
  EXPECT_EQ(c->pacing, 7ms);
  EXPECT_EQ(c->deltas, 4);
  EXPECT_EQ(c->deltaBytes, 9u);
  EXPECT_EQ(c->status, 429);
  EXPECT_EQ(c->error, "e");
  EXPECT_EQ(c->stallAfter, 5);
  EXPECT_EQ(c->cutAfter, 6);
  EXPECT_EQ(c->encoding, "gzip");
  auto defaults = providerControlFromJSON(json::object{});
  ASSERT_TRUE(defaults.has_value());
  // An empty object must give the struct's own defaults. For a stall or cut that is -1, off,
  // because 0 already means before the first piece.
  EXPECT_EQ(defaults->times, 1);
  EXPECT_EQ(defaults->stallAfter, -1);
  EXPECT_EQ(defaults->cutAfter, -1);
}

// The control lines and the HTTP endpoints act on the same service, so the test sets controls
// through either and checks them with real calls.
TEST_F(RuntimeCallTest, ControlLinesAndEndpoints) {
  // The lines run in order against one service. Each refused line has one fault: a status outside
  // 400 to 599, a count below -1, an unknown member, an array for an object, or text for a flag.
  // The call list is still empty, as no call was sent yet.
  struct lineCase {
    std::string line, wantPrefix;
  } cases[] = {
      {R"(provider {"status":429,"times":2})", "ok"},
      {R"(provider {"deltas":2,"delta_bytes":4})", "ok"},
      {R"(provider {"status":200})", "error "},
      {R"(provider {"cut_after":-2})", "error "},
      {R"(provider {"bogus":1})", "error "},
      {"provider [1]", "error "},
      {R"(runtime-grant {"lifetime_s":5,"expires_at":false})", "ok"},
      {R"(runtime-grant {"expires_at":"no"})", "error "},
      {"provider-calls", R"(ok {"calls":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string answered = controlLine(svc, c.line);
    // Compares the start only, since the wording of an error is not fixed here.
    EXPECT_TRUE(answered.starts_with(c.wantPrefix)) << answered;
  }
  // The two accepted controls apply in order: two 429s, then two small deltas.
  EXPECT_EQ(send(callFor("{}")).status, 429);
  EXPECT_EQ(send(callFor("{}")).status, 429);
  answer small = send(callFor("{}"));
  // Two deltas of 4 bytes, "aaaa" and "bbbb". The refused lines must have left nothing in the
  // queue between the two accepted controls.
  EXPECT_EQ(textAt(parsed(small.body), {"content", 0, "text"}), "aaaabbbb");
  // The grant line turned expires_at off, and the refused one after it must not have changed that.
  EXPECT_EQ(post("/api/runtime/status", credentialJSON(session)).second.find("expires_at"),
            nullptr);

  // With times 0 this would cut each following answer, so the 200 below shows that clear-provider
  // removed it.
  EXPECT_EQ(controlLine(svc, R"(provider {"cut_after":0,"times":0})"), "ok");
  EXPECT_EQ(controlLine(svc, "clear-provider"), "ok");
  EXPECT_EQ(send(callFor("{}")).status, 200);

  httplib::Client client("127.0.0.1", port);
  auto set = client.Post("/control/provider", R"({"status":403})", "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(send(callFor("{}")).status, 403);
  // The member is called lifetime_s, so "lifetime" is unknown and the strict decoding refuses it.
  auto bad = client.Post("/control/runtime/grant", R"({"lifetime":1})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto calls = client.Get("/control/provider/calls");
  ASSERT_TRUE(calls);
  json::value listed = parsed(calls->body);
  const json::array* list = listed.find("calls")->asArray();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), svc.providerCalls().size());
  // The last call was answered 403 by the status control, not by a failed check, so its status is
  // set while its refusal stays empty.
  EXPECT_EQ((*list).back().text("refusal"), "");
  EXPECT_EQ((*list).back().num("status"), 403);
}

}  // namespace
}  // namespace quorvex::service
