#include "host/server/api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "dev/service/service.h"
#include "host/common/test_clock.h"
#include "host/server/curl_library.h"
#include "host/server/server_test_fixtures.h"

namespace quorvex::server {
namespace {

using namespace std::chrono_literals;
using service::fault;

class PostContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test server is on 127.0.0.1; a proxy from the developer's environment must not
    // stand in between.
    setenv("NO_PROXY", "*", 1);
    ASSERT_TRUE(svc.start().has_value());
    api = *newAPI(svc.base());
  }
  void TearDown() override { clock::setScale(1); }

  static result<json::value> post(const API& to, std::string_view path = "pair/status") {
    return to.postContext(context::background(), path, json::object{{"code", "c"}});
  }

  // The classified failure of a call that is expected to fail.
  static apiFailure failureOf(const result<json::value>& r) {
    EXPECT_FALSE(r.has_value());
    if (r) return {};
    const apiFailure* f = r.error().payload<apiFailure>();
    EXPECT_NE(f, nullptr) << r.error().text();
    return f ? *f : apiFailure{};
  }

  service::service svc;
  API api;
};

TEST_F(PostContextTest, PostsJSONToTheAPIPathAndReturnsTheObject) {
  testing::recordingServer recorder;
  auto to = newAPI(recorder.base() + "///");
  ASSERT_TRUE(to.has_value());
  auto reply = to->postContext(context::background(), "pair/session",
                               json::object{{"nonce", "n<&>"}, {"device_id", "d"}});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->flag("ok"), true);
  auto seen = recorder.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/pair/session");
  EXPECT_EQ(seen[0].body, R"({"device_id":"d","nonce":"n\u003c\u0026\u003e"})");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  for (const char* absent : {"Authorization", "Expect", "Accept", "Cookie"}) {
    EXPECT_EQ(seen[0].headers.count(absent), 0u) << absent;
  }
}

struct replyCase {
  std::string name;
  fault f;
  std::string wantCode;
  int wantStatus;
  bool wantRetryable;
};

TEST_F(PostContextTest, ClassifiesServerReplies) {
  const replyCase cases[] = {
      {"over-long success", {.body = "oversize"}, "NET_RESPONSE", 0, true},
      {"over-long 503", {.status = 503, .body = "oversize"}, "SERVER_DOWN", 503, true},
      {"expired",
       {.status = 401, .error = "authorization_expired"},
       "authorization_expired",
       401,
       false},
      {"unknown code", {.status = 401, .error = "nope"}, "SERVER_REJECTED", 401, false},
      {"too many attempts",
       {.status = 400, .error = "too_many_attempts"},
       "too_many_attempts",
       400,
       false},
      {"busy", {.status = 429, .error = "authorization_expired"}, "SERVER_BUSY", 429, true},
      {"timeout status", {.status = 408}, "SERVER_DOWN", 408, true},
      {"null", {.body = "null"}, "NET_RESPONSE", 0, true},
      {"array", {.body = "array"}, "NET_RESPONSE", 0, true},
      {"sign-in page", {.body = "text"}, "NET_RESPONSE", 0, true},
      {"gateway page", {.status = 502, .body = "text"}, "SERVER_DOWN", 502, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc.inject(c.f);
    apiFailure f = failureOf(post(api));
    EXPECT_EQ(f.Code, c.wantCode);
    EXPECT_EQ(f.Status, c.wantStatus);
    EXPECT_EQ(f.Retryable, c.wantRetryable);
  }
}

TEST_F(PostContextTest, RedirectIsRefusedAndItsTargetNeverContacted) {
  service::service target;
  ASSERT_TRUE(target.start().has_value());
  // 307 and 308 are the ones a following client would POST to again.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    svc.inject({.location = target.base() + "/api/pair/status", .status = status});
    auto r = post(api);
    apiFailure f = failureOf(r);
    EXPECT_EQ(f.Code, "NET_CONNECT");
    EXPECT_EQ(f.Status, 0);
    EXPECT_TRUE(f.Retryable);
    EXPECT_EQ(r.error().text(), "pairing server HTTP 0: NET_CONNECT");
    EXPECT_TRUE(target.calls().empty());
  }
}

TEST_F(PostContextTest, UnresolvableNameIsDNS) {
  auto to = newAPI("https://quorvex-test.invalid");
  ASSERT_TRUE(to.has_value());
  EXPECT_EQ(failureOf(post(*to)).Code, "NET_DNS");
}

TEST_F(PostContextTest, UntrustedCertificateIsTLSAndNothingIsSent) {
  testing::untrustedTLSServer tls;
  auto to = newAPI(tls.base());
  ASSERT_TRUE(to.has_value());
  apiFailure f = failureOf(post(*to));
  EXPECT_EQ(f.Code, "NET_TLS");
  EXPECT_TRUE(f.Retryable);
  EXPECT_EQ(tls.requestCount(), 0);
}

TEST_F(PostContextTest, RefusedConnectionIsConnect) {
  auto to = newAPI("http://127.0.0.1:" + std::to_string(testing::refusedPort()));
  ASSERT_TRUE(to.has_value());
  EXPECT_EQ(failureOf(post(*to)).Code, "NET_CONNECT");
}

// A server that accepts and never answers, over plain HTTP and in a stalled TLS handshake. curl
// keeps the time of its own time-out, so the limit is shortened with the divisor.
TEST_F(PostContextTest, SilentServerTimesOutAtTheScaledLimit) {
  testing::silentListener silent;
  for (const std::string& base :
       {silent.base(), "https://127.0.0.1:" + std::to_string(silent.port)}) {
    SCOPED_TRACE(base);
    auto to = newAPI(base);
    ASSERT_TRUE(to.has_value());
    clock::setScale(100);  // 15 s become 150 ms
    auto start = clock::now();
    EXPECT_EQ(failureOf(post(*to)).Code, "NET_TIMEOUT");
    EXPECT_GE(clock::now() - start, 140ms);
    EXPECT_LT(clock::now() - start, 5s);
  }
}

TEST_F(PostContextTest, ContextDeadlineIsTimeout) {
  testing::silentListener silent;
  auto to = newAPI(silent.base());
  ASSERT_TRUE(to.has_value());
  auto start = clock::now();
  auto ctx = context::withTimeout(context::background(), 100ms);
  auto r = to->postContext(ctx, "pair/status", json::object{});
  EXPECT_EQ(failureOf(r).Code, "NET_TIMEOUT");
  EXPECT_LT(clock::now() - start, 5s);
}

// The service holds the request in its 30 s delay, a wait on the manual clock, which never moves:
// only the cancel can end the call.
TEST_F(PostContextTest, CancellationMidRequestReturnsAtOnceAsCancellation) {
  clock::manualScope clk;
  svc.inject({.delay = 30s});
  auto ctx = context::withCancel(context::background());
  std::jthread canceller([&] {
    EXPECT_TRUE(clk.awaitWaiters(1));
    EXPECT_EQ(svc.calls().size(), 1u);
    ctx->cancel();
  });
  auto r = api.postContext(ctx, "pair/status", json::object{});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().isCanceled()) << r.error().text();
  EXPECT_EQ(r.error().payload<apiFailure>(), nullptr);
  EXPECT_EQ(clk.waiters(), 1u) << "the delayed answer was not what ended the call";
  canceller.join();
  svc.stop();  // ends the delay, before the clock it waits on goes
}

TEST_F(PostContextTest, CanceledContextSendsNothing) {
  auto ctx = context::withCancel(context::background());
  ctx->cancel();
  auto r = api.postContext(ctx, "pair/status", json::object{});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().isCanceled());
  EXPECT_TRUE(svc.calls().empty());
}

// A body that is no object, or a machine without libcurl: nothing is sent, and the failure is
// the one of a request that could not be built.
TEST_F(PostContextTest, RequestsThatCannotBeBuilt) {
  const API withoutCurl{
      api.base, std::make_shared<httpClient>([] { return loadCurlFrom("libcurl-not-here.so.4"); })};
  struct {
    const char* name;
    const API& through;
    json::value body;
  } cases[] = {
      {"body not an object", api, json::array{}},
      {"no libcurl", withoutCurl, json::object{{"code", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apiFailure f = failureOf(c.through.postContext(context::background(), "pair/status", c.body));
    EXPECT_EQ(f.Code, "SERVER_REJECTED");
    EXPECT_EQ(f.Status, 0);
    EXPECT_FALSE(f.Retryable);
    EXPECT_TRUE(svc.calls().empty());
  }
}

// What a machine without libcurl shows for a request or a server address: the loader's reason.
TEST(CurlLibrary, AMissingLibraryIsNamedInTheFailure) {
  auto missing = loadCurlFrom("libcurl-not-here.so.4");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("HTTP client: libcurl could not be loaded: "))
      << missing.error().text();
  EXPECT_NE(missing.error().text().find("libcurl-not-here.so.4"), std::string::npos);

  // The client asks for its library at its first request, not when it is made, and once.
  int loads = 0;
  httpClient client([&] {
    ++loads;
    return missing;
  });
  EXPECT_EQ(loads, 0);
  httpRequest request;
  request.url = "http://127.0.0.1:1/";
  for (int i = 0; i < 2; ++i) {
    auto sent = client.post(context::background(), request, nullptr, nullptr);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().payload<unbuildable>(), nullptr);
    EXPECT_EQ(sent.error().text(), missing.error().text());
  }
  EXPECT_EQ(loads, 1);

  ASSERT_TRUE(loadCurl()) << "this machine has libcurl";
  EXPECT_EQ(*loadCurl(), *loadCurl()) << "loaded once";
}

TEST_F(PostContextTest, CopiesShareOneClientAcrossThreads) {
  std::vector<std::jthread> callers;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&, copy = api] {
      for (int j = 0; j < 5; ++j) {
        auto r = copy.postContext(context::background(), "pair/session",
                                  json::object{{"device_id", "d"}, {"nonce", "n"}});
        if (r && !r->text("code").empty()) ++ok;
      }
    });
  }
  callers.clear();
  EXPECT_EQ(ok, 30);
}

}  // namespace
}  // namespace quorvex::server
