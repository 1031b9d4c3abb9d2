// The model relay over a real socket, with a session authorized for real: the emulated Tolva
// proves every request, the service emulator checks the proof and answers as a provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <thread>

#include "dev/service/service.h"
#include "host/runtime/runtime_test_fixtures.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The two names differ, so a body naming one is well formed and still wrong on the other tool's
// path.
constexpr const char* claudeModel = "claude-model-1";
constexpr const char* codexModel = "model-1";

// A configuration with a route for each tool.
json::value bothTools() {
  json::value c = stored("both", "Both");
  // The target_cli values are the tool names that the relay matches a request's path against, and
  // that the activity view lists as "tool".
  c.set("routes", json::array{json::object{{"target_cli", "claude-code"}, {"model", claudeModel}},
                              json::object{{"target_cli", "codex"}, {"model", codexModel}}});
  return c;
}

// extra goes after the closing brace, not into the object: anything but white space there would
// make the text more than one JSON value.
std::string messages(std::string_view model, bool stream = false, std::string extra = "") {
  return json::write(json::object{
             {"model", std::string(model)},
             {"max_tokens", 16},
             {"stream", stream},
             {"messages", json::array{json::object{{"role", "user"}, {"content", "hi"}}}}}) +
         extra;
}

// The defaults describe a POST to the claude-code path with a valid credential, so a test states
// just what it changes. The body starts empty and so names no model: a request meant to pass has
// to set it.
struct toolRequest {
  std::string method = "POST";
  std::string path = "/v1/messages";
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};  // beside the credential
  bool credential = true;
};

// Puts the console behind a listening frame that serves on its own thread, so requests cross a
// real socket while the test's thread works the manual clock. A test calls authorize() first, then
// send() for a whole reply or startReading() for one that it watches as it arrives.
class runtimeRelay : public runtimeTest {
 public:
  void SetUp() override {
    ASSERT_TRUE(svc.start());
    emu.setPackages({bothTools()});
    emu.setAutoPress(1s);
    runtimeOps o = ops();
    o.open = [this](const std::string&) {
      return result<std::unique_ptr<device::runtimeBoard>>(std::make_unique<hookedBoard>(
          emu, [this](std::string_view cmd) -> std::optional<result<json::value>> {
            // deviceHook is looked up at each command, not when the board is opened, so a test can
            // set or clear it in the middle of a session. An answer of nullopt lets the command
            // take its usual course.
            return deviceHook ? deviceHook(cmd) : std::nullopt;
          }));
    };
    // The service has to be started by now, because its base address is handed to the console
    // here.
    start(std::move(o), "", svc.base());
    connected();
    auto f =
        http::consoleFrame::listen(runtimeValues(), runtimeRoutes(*console), console->csrf(), 0);
    ASSERT_TRUE(f) << f.error().text();
    frame = std::move(*f);
    // serve() holds its thread until the frame is stopped, which is why it does not run on the
    // test's own.
    serving = std::thread([this] { (void)frame->serve(); });
  }
  // The order matters: stop() lets serve() return, the join makes sure that no request is still
  // running, and the console goes last because the frame's routes were built from it. The two
  // tests cover a SetUp that gave up early, since TearDown runs after a failed SetUp too.
  void TearDown() override {
    if (frame) frame->stop();
    if (serving.joinable()) serving.join();
    frame.reset();
    console.reset();
  }

  // Authorizes the selected configuration: the phone approves, BOOT follows.
  void authorize() {
    // The approval is given once the authorization URL shows, and the wait for the active state
    // comes after it. A failed ASSERT here leaves this helper alone; the calling test goes on and
    // fails at its own checks.
    ASSERT_TRUE(console->authorization().authorize());
    ASSERT_TRUE(drive([&] { return !state().authorization_url.empty(); }));
    ASSERT_TRUE(svc.setRuntimeStatus("", "approved"));
    ASSERT_TRUE(drive([&] { return state().active; }));
  }
  // The clock is manual, so timers in the console would stand still during a plain wait. Here the
  // clock is advanced while eventually() tries the condition, for up to 20 s; the result comes
  // back through reached.
  bool drive(const std::function<bool()>& done) {
    bool reached = false;
    clk.advanceWhileBlocked([&] { reached = eventually(done, 20s); });
    return reached;
  }

  // httplib keeps headers in a multimap, so an Authorization entry in t.headers is added beside
  // the credential and does not replace it. A case that sends its own must set credential to
  // false.
  httplib::Request request(const toolRequest& t) {
    httplib::Request req;
    req.method = t.method;
    req.path = t.path;
    req.body = t.body;
    req.headers.emplace("Host", frame->host());
    req.headers.emplace("Content-Type", "application/json");
    if (t.credential) req.headers.emplace("Authorization", std::string("Bearer ") + testProxyToken);
    for (const auto& [name, value] : t.headers) req.headers.emplace(name, value);
    return req;
  }
  // A new client for each request means a new connection from the tool's side, so reuse of
  // connections in these tests concerns the relay and the service alone. The 20 s read timeout
  // turns a reply that never comes into an error instead of a hang.
  httplib::Result send(const toolRequest& t) {
    httplib::Client client("127.0.0.1", frame->port());
    client.set_read_timeout(20, 0);
    return client.send(request(t));
  }

  // Reads a streamed reply on a thread of its own, keeping what has arrived.
  struct reader {
    std::thread thread;
    mutex mu;
    std::string received GUARDED_BY(mu);
    // error and status carry no lock: the reading thread writes them at its end, so they may be
    // read only after thread.join(). received is looked at while it grows and is therefore
    // guarded.
    httplib::Error error = httplib::Error::Success;
    int status = 0;
    std::unique_ptr<httplib::Client> client;

    std::string text() {
      std::lock_guard lock(mu);
      return received;
    }
  };
  // Returns at once, while the reply is still being read. The thread and the receiver hold r by
  // reference, so r must outlive the thread, and the caller has to join it.
  void startReading(reader& r, const toolRequest& t) {
    r.client = std::make_unique<httplib::Client>("127.0.0.1", frame->port());
    r.client->set_read_timeout(20, 0);
    httplib::Request req = request(t);
    // httplib calls this for each part of the body as it arrives; returning true asks for more.
    // The text collects in r.received, so res.body is not where to look for it.
    req.content_receiver = [&r](const char* data, size_t n, uint64_t, uint64_t) {
      std::lock_guard lock(r.mu);
      r.received.append(data, n);
      return true;
    };
    // The request is moved into the lambda because startReading's own copy is gone before the
    // thread is done with it.
    r.thread = std::thread([&r, req = std::move(req)]() mutable {
      httplib::Response res;
      r.client->send(req, res, r.error);
      r.status = res.status;
    });
  }

  // The newest entry of the activity view, null when there is none.
  json::value newestActivity() {
    // The view is a local snapshot, so the entry is returned as a value of its own and stays
    // valid. The list runs from newest to oldest, which makes its front the latest request.
    json::value view = console->activity();
    const json::value* list = view.find("requests");
    if (list == nullptr || list->asArray() == nullptr || list->asArray()->empty()) return {};
    return list->asArray()->front();
  }

  // Declared before svc, so the manual clock is in place when the service is built and is still
  // there when it is destroyed.
  clock::manualScope clk;
  // keepAlive lets a connection from the relay serve several calls. The test of a kept connection
  // that dies unanswered depends on it.
  service::service svc{{.keepAlive = true}};
  std::function<std::optional<result<json::value>>(std::string_view)> deviceHook;
  std::unique_ptr<http::consoleFrame> frame;
  std::thread serving;
};

TEST_F(runtimeRelay, RefusesWhatItMustBeforeAnythingIsSent) {
  struct refusal {
    std::string name;
    toolRequest request;
    bool authorized;
    int status;
    std::string text;
  };
  // Starts from a request that an authorized session would accept and lets the case change it, so
  // a refusal can be put down to that one change. The "not authorized" case changes nothing: there
  // the state of the session is what differs.
  auto with = [](std::function<void(toolRequest&)> change) {
    toolRequest t;
    t.body = messages(claudeModel);
    change(t);
    return t;
  };
  const refusal cases[] = {
      {"another method", with([](toolRequest& t) { t.method = "GET"; }), true, 405,
       "POST required"},
      {"no credential", with([](toolRequest& t) { t.credential = false; }), true, 401,
       "Local connection credential required"},
      {"lower-case bearer", with([](toolRequest& t) {
         // The scheme is compared with its letter case, so "bearer " is refused even with the
         // right token after it.
         t.credential = false;
         t.headers = {{"Authorization", std::string("bearer ") + testProxyToken}};
       }),
       true, 401, "Local connection credential required"},
      {"wrong key", with([](toolRequest& t) {
         t.credential = false;
         // The right token with one character more: a comparison that stopped at the token's
         // length would accept it.
         t.headers = {{"x-api-key", std::string(testProxyToken) + "0"}};
       }),
       true, 401, "Local connection credential required"},
      {"too large", with([](toolRequest& t) { t.body = std::string(relayBodyLimit + 1, ' '); }),
       true, 413, "Request too large"},
      {"not authorized", with([](toolRequest&) {}), false, 403, "Connect and authorize your Tolva"},
      {"a path of no tool", with([](toolRequest& t) { t.path = "/v1/models"; }), true, 400,
       "Selected configuration model required"},
      {"another model for the path", with([](toolRequest& t) { t.body = messages(codexModel); }),
       true, 400, "Selected configuration model required"},
      {"the model in other letter case",
       with([](toolRequest& t) { t.body = messages("Claude-Model-1"); }), true, 400,
       "Selected configuration model required"},
      {"not a JSON object", with([](toolRequest& t) { t.body = "[1]"; }), true, 400,
       "Selected configuration model required"},
      // A service that takes the first of two members, or folds letter case, would use another
      // model than the one checked.
      {"the model twice", with([](toolRequest& t) {
         // The first member has the right model, so a check that stopped at the first match would
         // pass this body. The scan finds two members and the relay needs exactly one.
         t.body = R"({"model":")" + std::string(claudeModel) + R"(","model":"other"})";
       }),
       true, 400, "Selected configuration model required"},
      {"the model beside one in other letter case", with([](toolRequest& t) {
         // "Model" folds to "model", so this counts as two members as well, although just one is
         // spelled exactly.
         t.body = R"({"Model":"other","model":")" + std::string(claudeModel) + R"("})";
       }),
       true, 400, "Selected configuration model required"},
      {"the model beside an escaped one", with([](toolRequest& t) {
         t.body = R"({"model":")" + std::string(claudeModel) + R"(","mod\u0065l":"other"})";
       }),
       true, 400, "Selected configuration model required"},
      {"invalid UTF-8 in the body", with([](toolRequest& t) {
         // 0xC3 opens a two-byte sequence, but 0x28 is "(" and no continuation byte. The model
         // member itself is right, so the refusal shows that the scan covers the rest of the body
         // too.
         t.body = R"({"model":")" + std::string(claudeModel) + "\",\"text\":\"\xC3\x28\"}";
       }),
       true, 400, "Selected configuration model required"},
  };
  // The unauthorized round comes first because authorize() leaves the session active from then on.
  // One session then serves the whole second round: if a refusal ended it, a later case would get
  // 403 in place of its own status.
  for (bool authorized : {false, true}) {
    if (authorized) authorize();
    for (const refusal& c : cases) {
      if (c.authorized != authorized) continue;
      SCOPED_TRACE(c.name);
      auto res = send(c.request);
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(res->body, c.text + "\n");
    }
  }
  // Nothing reached the service's relay endpoints, and the session goes on.
  auto paths = svc.callPaths();
  // A challenge is the first thing a relayed request would ask of the service, so a count of 0
  // shows that the refusals came before that step.
  EXPECT_EQ(std::ranges::count(paths, "runtime/challenge"), 0);
  EXPECT_TRUE(svc.providerCalls().empty());
  EXPECT_TRUE(state().active);
}

int countOf(std::string_view text, std::string_view what) {
  int n = 0;
  // The search goes on one character after each match, so overlapping matches count: "aa" is found
  // twice in "aaa". For "event: " this makes no difference, as it cannot overlap itself.
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(runtimeRelay, AProvenRequestReachesTheProviderAndItsReplyTheTool) {
  authorize();
  struct pathCase {
    std::string path;  // as the tool sends it, query included
    std::string model;
    std::string expectedType;
  } cases[] = {
      {"/v1/messages?beta=true", claudeModel, "application/json"},
      {"/v1/messages/count_tokens", claudeModel, "application/json"},
      {"/v1/responses", codexModel, "application/json"},
      {"/v1/responses/compact", codexModel, "application/json"},
      {"/v1/chat/completions", codexModel, "application/json"},
  };
  // Counts the provider calls so far. Comparing with index + 1 after each request catches a call
  // sent twice as well as one not sent.
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    toolRequest t;
    t.path = c.path;
    t.body = messages(c.model);
    // Two headers that must stop at the relay: the first is looked for by value among the headers
    // of the provider's call, and the second must not bring the tool a compressed reply.
    t.headers = {{"anthropic-beta", "tool-secret-header"}, {"Accept-Encoding", "gzip"}};
    auto res = send(t);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.expectedType);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_TRUE(parseJSON(res->body).isObject()) << res->body;
    auto calls = svc.providerCalls();
    ASSERT_EQ(calls.size(), index + 1);
    const service::providerCall& call = calls[index++];
    EXPECT_TRUE(call.verified) << call.refusal;
    // The path without its query, the body byte for byte, and none of the tool's headers.
    EXPECT_EQ(call.path, c.path.substr(0, c.path.find('?')));
    EXPECT_EQ(call.body, t.body);
    for (const auto& [name, value] : call.headers) {
      // Compares the values, whatever the header's name, so the tool's header or its local token
      // would also be noticed if passed on under another name.
      EXPECT_NE(value, "tool-secret-header") << name;
      EXPECT_NE(value, std::string("Bearer ") + testProxyToken) << name;
    }
  }
  EXPECT_TRUE(state().active);
}

// The page's activity view lists what each request was and how it ended, never what it carried;
// one that has not shown the token is counted only.
TEST_F(runtimeRelay, TheActivityListsEachRequestWithoutWhatItCarried) {
  // Five requests follow, and their order fixes the numbers below. The 401 and the 400 make the
  // two failures; the 401 showed no token, so it is counted but not listed, which leaves four
  // entries.
  authorize();
  const std::string secret = "words-of-the-users-prompt";
  // The markup shows that the view gives the model as the tool sent it, without altering it.
  const std::string sentModel = "<b>another-model</b>";
  ASSERT_EQ(send({.body = messages(claudeModel, false, ""), .credential = false})->status, 401);
  ASSERT_EQ(send({.body = messages(sentModel)})->status, 400);
  std::string claudeBody = messages(claudeModel);
  // Replaces the four characters of "hi" with its quotes by the quoted secret. The 25 characters
  // of the secret stand where two stood, so bytes_up is checked against claudeBody's own size.
  claudeBody.replace(claudeBody.find("\"hi\""), 4, "\"" + secret + "\"");
  auto claude = send({.body = claudeBody});
  ASSERT_EQ(claude->status, 200);
  auto codex = send({.path = "/v1/responses", .body = messages(codexModel)});
  ASSERT_EQ(codex->status, 200);
  auto streamed = send({.body = messages(claudeModel, true)});
  ASSERT_EQ(streamed->status, 200);

  // The tool can have the whole reply before the relay closes its entry, so the snapshot is taken
  // once the newest entry, the streamed request, says completed.
  ASSERT_TRUE(eventually([&] { return newestActivity().text("end") == "completed"; }));
  json::value view = console->activity();
  const std::string text = json::write(view);
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_EQ(text.find(testProxyToken), std::string::npos) << text;
  const json::value* session = view.find("session");
  ASSERT_NE(session, nullptr) << text;
  EXPECT_EQ(json::write(*session->find("requests")), "5");
  EXPECT_EQ(json::write(*session->find("failures")), "2");
  const json::array& list = *view.find("requests")->asArray();
  // Newest first: 0 is the stream, 1 the codex reply, 2 the claude-code reply and 3 the refused
  // model.
  ASSERT_EQ(list.size(), 4u) << text;
  // The tokens the provider's replies stated, read as they passed: a stream's from its events,
  // a plain reply's from its usage member.
  const json::value& stream = list[0];
  EXPECT_EQ(stream.text("end"), "completed");
  EXPECT_FALSE(stream.find("input_tokens")->isNull()) << text;
  EXPECT_FALSE(stream.find("output_tokens")->isNull()) << text;
  for (const auto& [i, reply] : {std::pair{1, &codex}, std::pair{2, &claude}}) {
    const json::value replied = parseJSON((*reply)->body);
    const json::value* usage = replied.find("usage");
    ASSERT_NE(usage, nullptr) << (*reply)->body;
    EXPECT_EQ(json::write(*list[i].find("input_tokens")),
              json::write(*usage->find("input_tokens")));
    EXPECT_EQ(json::write(*list[i].find("output_tokens")),
              json::write(*usage->find("output_tokens")));
  }
  EXPECT_TRUE(list[3].find("input_tokens")->isNull());  // refused: no reply to read
  EXPECT_GT(session->find("output_tokens")->asNumber()->value, 0);
  struct {
    std::string tool, model, end;
    int status;
    bool byRelay;
    std::size_t up, down;
  } want[] = {
      {"codex", codexModel, "completed", 200, false, messages(codexModel).size(),
       codex->body.size()},
      {"claude-code", claudeModel, "completed", 200, false, claudeBody.size(), claude->body.size()},
      {"claude-code", sentModel, "refused", 400, true, messages(sentModel).size(), 0},
  };
  // want leaves out the stream at list[0], hence i + 1: want[0] is checked against list[1], the
  // codex reply.
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const json::value& e = list[i + 1];
    EXPECT_EQ(e.text("tool"), want[i].tool);
    EXPECT_EQ(e.text("model"), want[i].model);
    EXPECT_EQ(e.text("end"), want[i].end);
    EXPECT_EQ(json::write(*e.find("status")), std::to_string(want[i].status));
    EXPECT_EQ(e.flag("by_relay"), want[i].byRelay);
    EXPECT_EQ(json::write(*e.find("bytes_up")), std::to_string(want[i].up));
    // The refused request has 0 here although the tool did get a line of text: the relay's own
    // answer does not count as bytes from the provider.
    EXPECT_EQ(json::write(*e.find("bytes_down")), std::to_string(want[i].down));
    EXPECT_EQ(e.find("first_piece_ms")->isNull(), want[i].down == 0);
  }
  const json::value* connection = view.find("connection");
  ASSERT_NE(connection, nullptr) << text;
  EXPECT_NE(connection->find("expires_at_ms"), nullptr);
}

// What RFC 8259 allows reaches the provider, though the host's own reader would refuse it: a
// string that a tool cut between the halves of a surrogate pair, a number beyond the doubles,
// the model's name written with an escape.
TEST_F(runtimeRelay, ABodyThatJSONAllowsIsRelayedAsItIs) {
  authorize();
  const std::string model = claudeModel;
  const std::string bodies[] = {
      R"({"model":")" + model + R"(","messages":[{"role":"user","content":"cut \ud83d"}]})",
      R"({"model":")" + model + R"(","max_tokens":1e400,"temperature":-1e-400})",
      R"({"mod\u0065l":")" + model + R"(","max_tokens":16})",
  };
  std::size_t index = 0;
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    auto res = send({.body = body});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << res->body;
    // The count grows by exactly one for each body, so back() in the next check is this request's
    // call and not an earlier one.
    ASSERT_EQ(svc.providerCalls().size(), ++index);
    EXPECT_EQ(svc.providerCalls().back().body, body);
  }
}

TEST_F(runtimeRelay, ABodyOfExactlyTheLimitIsRelayed) {
  authorize();
  toolRequest t;
  t.body = messages(claudeModel);
  // JSON allows white space after the opening brace, so the spaces go in at index 1 and the body
  // stays valid while growing to the limit. With the refusal at relayBodyLimit + 1 this fixes the
  // limit as inclusive.
  t.body.insert(1, relayBodyLimit - t.body.size(), ' ');
  ASSERT_EQ(t.body.size(), relayBodyLimit);
  auto res = send(t);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200) << res->body;
  ASSERT_EQ(svc.providerCalls().size(), 1u);
  EXPECT_EQ(svc.providerCalls()[0].body, t.body);
}

TEST_F(runtimeRelay, AStreamReachesTheToolPieceByPieceAndEndsWhenTheToolLeaves) {
  authorize();
  // Of the six deltas asked for, the service sends two events and then holds back, so the reply
  // stays open for as long as the test needs.
  svc.controlProvider({.deltas = 6, .stallAfter = 2});
  reader r;
  startReading(r, {.body = messages(claudeModel, true)});
  // The service has written two events and holds the rest: the tool has both already.
  ASSERT_TRUE(eventually([&] { return countOf(r.text(), "event: ") == 2; }));
  auto calls = svc.providerCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Two pieces written and an empty ending: the call is still open at the service, so the tool got
  // its events without waiting for the end of the reply.
  EXPECT_EQ(calls[0].pieces, 2u);
  EXPECT_EQ(calls[0].ending, "");
  // The tool hangs up: the call to the service ends too, with nothing left running.
  r.client->stop();
  // stop() closes the socket under the waiting read, so send() returns and the join can finish
  // although the service is still holding the stream.
  r.thread.join();
  // No further piece comes to make a write fail, so the hang-up has to be noticed on the tool's
  // socket itself. The ending is waited for because it reaches the service through another thread.
  ASSERT_TRUE(eventually([&] { return !svc.providerCalls()[0].ending.empty(); }));
  EXPECT_EQ(svc.providerCalls()[0].ending, "client_gone");
  EXPECT_TRUE(state().active);
}

TEST_F(runtimeRelay, AStreamIsCutShortWhenTheConnectionEnds) {
  struct endCase {
    std::string name;
    std::function<void(runtimeRelay&)> end;
    std::string message;
  } cases[] = {
      {"the user's stop", [](runtimeRelay& t) { t.console->ending().stop(); },
       text::stoppedScanAgain},
      {"the device unplugged",
       [](runtimeRelay& t) { t.console->ending().invalidate(text::disconnected); },
       text::disconnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before ended its session, so each round authorizes anew.
    authorize();
    svc.clearProviderControls();
    svc.controlProvider({.deltas = 6, .stallAfter = 1});
    // Taken before the request is sent, so this is the index its provider call will have; calls
    // from earlier rounds stay in the list.
    std::size_t call = svc.providerCalls().size();
    reader r;
    startReading(r, {.body = messages(claudeModel, true)});
    ASSERT_TRUE(eventually([&] { return countOf(r.text(), "event: ") == 1; }));
    // Listed while it streams, with what has passed so far: its first event's tokens too.
    ASSERT_TRUE(eventually([&] {
      json::value e = newestActivity();
      return e.text("end") == "streaming" && !e.find("input_tokens")->isNull();
    })) << json::write(console->activity());
    // The two numbers can be compared in the middle of a stream because the service holds back
    // after one event, so neither side is growing.
    EXPECT_EQ(json::write(*newestActivity().find("bytes_down")), std::to_string(r.text().size()));
    c.end(*this);
    // The reader comes back only when the connection breaks off, so this join also shows that
    // ending the session closes a reply on which nothing is arriving.
    r.thread.join();
    // The reply never reached its end: the tool sees it broken off.
    EXPECT_NE(r.error, httplib::Error::Success);
    EXPECT_EQ(countOf(r.text(), "event: "), 1);
    EXPECT_EQ(state().message, c.message);
    EXPECT_FALSE(state().active);
    ASSERT_TRUE(eventually([&] { return !svc.providerCalls().at(call).ending.empty(); }));
    EXPECT_EQ(svc.providerCalls()[call].ending, "client_gone");
    ASSERT_TRUE(eventually([&] { return newestActivity().text("end") == "cut"; }))
        << json::write(console->activity());
  }
}

// libcurl sends a request again when a kept-alive connection dies before any reply. A call
// must not go twice: the service has used its challenge up, so a second one is refused and the
// session would end for a fault of the network.
TEST_F(runtimeRelay, ACallWhoseConnectionDiesUnansweredIsPostedOnceAndKeepsTheSession) {
  authorize();
  auto calls = [&] {
    auto paths = svc.callPaths();
    return std::ranges::count(paths, std::string("runtime/call"));
  };
  // The first call leaves its connection open for the next.
  auto first = send({.body = messages(claudeModel)});
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  ASSERT_EQ(first->status, 200) << first->body;
  // Makes the service drop a call without a reply, on the connection that the first request left
  // open. This is the situation in which libcurl would send again by itself.
  svc.inject({.path = "runtime/call", .body = "drop"});
  auto dropped = send({.body = messages(claudeModel)});
  ASSERT_TRUE(dropped) << httplib::to_string(dropped.error());
  EXPECT_EQ(dropped->status, 502);
  EXPECT_EQ(dropped->body, "Connection ended or provider unavailable\n");
  // One call for the first request and one for the dropped one. A silent second attempt would make
  // it 3.
  EXPECT_EQ(calls(), 2);
  EXPECT_TRUE(state().active) << state().message;
  // An ordinary keep-alive service: a run of calls, each answered.
  for (int i = 0; i < 5; ++i) {
    auto res = send({.body = messages(claudeModel)});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << i << ": " << res->body;
  }
  // The two calls from before and the five of the loop: the lost connection neither blocked later
  // calls nor doubled one.
  EXPECT_EQ(calls(), 7);
  EXPECT_TRUE(state().active);
}

// The call asks for the body as it is; a service that compresses it anyway is decoded as it
// streams, and one that the relay cannot decode is a 502, not noise passed on to the tool.
TEST_F(runtimeRelay, AReplyCompressedUnaskedReachesTheToolDecoded) {
  authorize();
  struct encodingCase {
    std::string encoding;
    bool stream;
    int status;  // what the tool gets; 200 with the same body as an uncompressed answer
  } cases[] = {
      {"gzip", true, 200},
      {"gzip", false, 200},
      {"x-unknown", true, 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding + (c.stream ? " stream" : " json"));
    // Taken before this case's encoding is set, as the measure for the decoded body: the same
    // request has to give the tool the same bytes.
    auto plain = send({.body = messages(claudeModel, c.stream)});
    ASSERT_TRUE(plain) << httplib::to_string(plain.error());
    ASSERT_EQ(plain->status, 200);
    svc.controlProvider({.encoding = c.encoding});
    std::size_t call = svc.providerCalls().size();
    auto res = send({.body = messages(claudeModel, c.stream)});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    if (c.status == 200) {
      EXPECT_EQ(res->body, plain->body);
    } else {
      EXPECT_EQ(res->body, "Connection ended or provider unavailable\n");
    }
    ASSERT_EQ(svc.providerCalls().size(), call + 1);
    auto headers = svc.providerCalls()[call].headers;
    // Shows that the relay asked for an unencoded body, so the compressed answer really came
    // unasked.
    EXPECT_THAT(headers, ::testing::Contains(::testing::Pair("Accept-Encoding", "identity")));
    EXPECT_TRUE(state().active);
  }
}

TEST_F(runtimeRelay, TheServicesAnswerIsPassedOnAndOnly403EndsTheSession) {
  struct statusCase {
    int status;
    bool sessionEnds;
  } cases[] = {{429, false}, {500, false}, {403, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The session outlives 429 and 500, so those rounds share one. This starts a session when none
    // is active, as in the first round.
    if (!state().active) authorize();
    svc.controlProvider({.status = c.status, .error = "provider_says_no"});
    auto res = send({.body = messages(claudeModel)});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(parseJSON(res->body).text("error"), "provider_says_no");
    EXPECT_EQ(state().active, !c.sessionEnds);
    if (c.sessionEnds) {
      EXPECT_EQ(state().message, "Authorization rejected. Scan again.");
    }
  }
}

TEST_F(runtimeRelay, FailuresBeforeTheCallGiveTheirAnswers) {
  struct failureCase {
    std::string name;
    std::function<void(runtimeRelay&)> arrange;
    int status;
    std::string text;
    bool sessionEnds;
  };
  const failureCase cases[] = {
      {"the heartbeat is retrying",
       [](runtimeRelay& t) {
         // The failed heartbeat is reported straight to the maintenance, for the newest session's
         // code, so the case needs no real outage and no waiting for the next beat.
         server::apiFailure down;
         down.Code = "NET_CONNECT";
         down.Retryable = true;
         t.console->maintenance().heartbeatResult(t.svc.runtimeSessions().back().code,
                                                  server::failureError(down), clock::now());
       },
       503, "QUORVEX is reconnecting to the authorization server. Try again shortly.", false},
      {"the challenge cannot be had",
       [](runtimeRelay& t) {
         t.svc.inject({.path = "runtime/challenge", .status = 503, .error = "unavailable"});
       },
       503, "Authorization service temporarily unreachable. Check QUORVEX console.", false},
      {"the challenge is refused",
       [](runtimeRelay& t) {
         // The service's 409 is not passed on as it is: the tool gets a 403 with the relay's own
         // text, and the session stays active.
         t.svc.inject({.path = "runtime/challenge", .status = 409, .error = "session_inactive"});
       },
       403, "Runtime authorization rejected. Check QUORVEX console.", false},
      {"the device gives no proof",
       [](runtimeRelay& t) {
         t.deviceHook = [](std::string_view cmd) -> std::optional<result<json::value>> {
           // Just the proof fails. Other commands still work, so the session could be authorized
           // and the failure falls after the challenge.
           if (cmd.starts_with("SESSION_PROVE")) {
             return result<json::value>(fail("device response timeout"));
           }
           return std::nullopt;
         };
       },
       403, "Live Tolva proof required", true},
      {"the device goes between challenge and proof",
       [](runtimeRelay& t) {
         // inner takes the present route before addRoute replaces it. The challenge is answered
         // properly, but the device is reported gone before that answer leaves, so the relay has a
         // good challenge and an ended session.
         t.svc.addRoute("runtime/challenge",
                        [&t, inner = t.svc.routeFor("runtime/challenge")](const json::value& b) {
                          auto answer = inner(b);
                          t.console->ending().invalidate(text::disconnected);
                          return answer;
                        });
       },
       403, "Tolva disconnected", true},
  };
  // Kept so that each round can put the plain route back, whatever the case before it did to it.
  const auto challenge = svc.routeFor("runtime/challenge");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.addRoute("runtime/challenge", challenge);
    deviceHook = nullptr;
    svc.clearFaults();
    // Comes after the resets, so authorizing never runs into the hook, fault or route of the case
    // before. clearCalls() follows, so the recorded calls are those of this case alone.
    if (!state().active) authorize();
    svc.clearCalls();
    c.arrange(*this);
    auto res = send({.body = messages(claudeModel)});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.text + "\n");
    EXPECT_EQ(state().active, !c.sessionEnds);
    if (c.name == "the device gives no proof") {
      EXPECT_EQ(state().message, "Tolva proof unavailable. Requests are blocked.");
    }
    if (c.name == "the heartbeat is retrying") {
      // While the heartbeat is being retried, the relay answers without calling the service at
      // all, not even for a challenge.
      EXPECT_TRUE(svc.callPaths().empty());
      // A result without an error ends the retrying. The session is still active, so the next
      // round would not authorize anew and would get this case's 503 in place of its own answer.
      console->maintenance().heartbeatResult(svc.runtimeSessions().back().code, std::nullopt,
                                             clock::now());
    }
  }
  // Holds for all five cases together: none of the failures let a request through to the provider.
  EXPECT_TRUE(svc.providerCalls().empty());
}

}  // namespace
}  // namespace quorvex::runtime
