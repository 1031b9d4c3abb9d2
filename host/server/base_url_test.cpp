/*
 * Pins down which server addresses are admitted and how a reply body is judged. Address rows go
 * through checkBaseURL directly; newAPI and builtInAPI are then expected to refuse bad addresses
 * too and to keep the trimmed form as the API's base. The reply table hands readReply a status and
 * a body and expects either an object or an error whose payload is an apiFailure. The builtInAPI
 * test changes the process environment, so it saves QUORVEX_TEST_SERVICE first and puts it back
 * after its loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/common/build_settings.h"
#include "host/server/api.h"

namespace quorvex::server {
namespace {

struct urlCase {
  std::string text;
  std::optional<std::string> wantBase;  // nullopt: refused
};

// The rows hold these rules: the scheme may be in capitals, but plain HTTP passes only for
// lower-case localhost and the usual IPv4 loopback address, not for IPv6 loopback or private
// ranges. The text comes back as written except that all trailing slashes go, so a path "/x//"
// ends as "/x". User info, a query or a fragment refuses the address even when it is empty, as
// with a bare "@", "?" or "#".
TEST(CheckBaseURL, AcceptsHTTPSAndLocalHTTPOnly) {
  const urlCase cases[] = {
      {"https://quorvex.app", "https://quorvex.app"},
      {"https://quorvex.app/", "https://quorvex.app"},
      {"https://quorvex.app///", "https://quorvex.app"},
      {"https://quorvex.app/base/path/", "https://quorvex.app/base/path"},
      {"HTTPS://Quorvex.App:8443", "HTTPS://Quorvex.App:8443"},
      {"https://10.0.0.5", "https://10.0.0.5"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"http://localhost", "http://localhost"},
      {"HTTP://localhost:9/x//", "HTTP://localhost:9/x"},
      {"http://LOCALHOST:9", std::nullopt},
      {"http://localhost.example.com", std::nullopt},
      {"http://192.168.1.2", std::nullopt},
      {"http://10.0.0.1:80", std::nullopt},
      {"http://[::1]:8080", std::nullopt},
      {"http://127.0.0.2", std::nullopt},
      {"ftp://quorvex.app", std::nullopt},
      {"ws://localhost", std::nullopt},
      {"https://user@quorvex.app", std::nullopt},
      {"https://user:pw@quorvex.app", std::nullopt},
      {"https://@quorvex.app", std::nullopt},
      {"https://quorvex.app/?", std::nullopt},
      {"https://quorvex.app/?a=1", std::nullopt},
      {"https://quorvex.app#top", std::nullopt},
      {"https://quorvex.app/#", std::nullopt},
      {"https:/quorvex.app", std::nullopt},
      {"https:quorvex.app", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443", std::nullopt},
      {"quorvex.app", std::nullopt},
      {"//quorvex.app", std::nullopt},
      {"https://quor vex.app", std::nullopt},
      {"https://quorvex.app:port", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = checkBaseURL(c.text);
    if (c.wantBase) {
      // The streamed operand runs only when the assertion fails, so error() is not asked of a
      // result that holds a value. A failed ASSERT also leaves the test before the next line can
      // dereference an empty result.
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, *c.wantBase);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      // Spelled out here, so changed wording fails this test; the builtInAPI test compares with
      // invalidServerURL and would follow such a change.
      EXPECT_EQ(got.error().text(), "invalid server URL (HTTPS or localhost development only)");
    }
  }
}

TEST(NewAPI, KeepsTheTrimmedBaseAndMakesOneSharedClient) {
  auto api = newAPI("http://localhost:8080//");
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->base, "http://localhost:8080");
  ASSERT_NE(api->client, nullptr);
  // A copied API points at the same client as the original, so copies share one client instead of
  // each making its own.
  API copy = *api;
  EXPECT_EQ(copy.client, api->client);
  // newAPI applies the address rule itself: plain HTTP to a remote host gives a failure, not an
  // API.
  EXPECT_FALSE(newAPI("http://example.com").has_value());
}

// The service the program was built for is taken as built; one that the development variant's
// variable names at run time is checked as any other address.
TEST(BuiltInAPI, TakesTheBuiltInAddressAndChecksOneNamedAtRunTime) {
  const char* before = std::getenv("QUORVEX_TEST_SERVICE");
  // Copied into a string because the setenv and unsetenv calls below may invalidate the pointer
  // from getenv. nullopt records that the variable was absent, which is not the same as set to an
  // empty text.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const struct {
    std::optional<std::string> named;
    std::optional<std::string> wantBase;  // nullopt: refused
  } cases[] = {
      {std::nullopt, std::string(build::builtInServer())},
      {"http://127.0.0.1:9//", "http://127.0.0.1:9"},
      {"http://example.com", std::nullopt},
      {"https://user@quorvex.app", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named.value_or("(none)"));
    // Set or removed before each builtInAPI call, so no row sees the value left by the row before
    // it.
    if (c.named) {
      ::setenv("QUORVEX_TEST_SERVICE", c.named->c_str(), 1);
    } else {
      ::unsetenv("QUORVEX_TEST_SERVICE");
    }
    auto api = builtInAPI();
    if (!c.wantBase) {
      ASSERT_FALSE(api.has_value());
      EXPECT_EQ(api.error().text(), invalidServerURL);
      continue;
    }
    ASSERT_TRUE(api.has_value()) << api.error().text();
    EXPECT_EQ(api->base, *c.wantBase);
    EXPECT_NE(api->client, nullptr);
  }
  if (saved) {
    ::setenv("QUORVEX_TEST_SERVICE", saved->c_str(), 1);
  } else {
    ::unsetenv("QUORVEX_TEST_SERVICE");
  }
}

struct objectReplyCase {
  std::string name;
  int status;
  std::string body;
  std::string wantCode;  // empty: the object comes back
  // Stays 0 for the rows that expect NET_RESPONSE: that failure carries no HTTP status, although
  // the reply's was 200.
  int wantStatus = 0;
};

// An error status decides before the body does: the oversized body is SERVER_DOWN with 503 but
// NET_RESPONSE with 200, and null with 404 is SERVER_REJECTED. A 429 is SERVER_BUSY even when the
// body names a known code. Below the error range the body must be a JSON object of at most 16384
// bytes.
TEST(ReadReply, AppliesTheObjectAndStatusRules) {
  // The wrapping takes 10 characters, 8 before the filler and 2 after it, so 16375 letters give
  // 16385 bytes, one over the limit, and 16374 give exactly 16384.
  const std::string big = "{\"pad\":\"" + std::string(16385 - 10, 'x') + "\"}";
  const std::string limit = "{\"pad\":\"" + std::string(16384 - 10, 'x') + "\"}";
  ASSERT_EQ(big.size(), 16385u);
  ASSERT_EQ(limit.size(), 16384u);
  const objectReplyCase cases[] = {
      {"object", 200, R"({"status":"approved"})", ""},
      {"object at the limit", 200, limit, ""},
      {"redirect status without location", 302, "{}", ""},
      {"over the limit", 200, big, "NET_RESPONSE"},
      {"over the limit, 503", 503, big, "SERVER_DOWN", 503},
      {"null", 200, "null", "NET_RESPONSE"},
      {"array", 200, "[1,2]", "NET_RESPONSE"},
      {"empty", 200, "", "NET_RESPONSE"},
      {"text", 200, "<html>sign in</html>", "NET_RESPONSE"},
      {"known code", 401, R"({"error":"authorization_expired"})", "authorization_expired", 401},
      {"other code", 401, R"({"error":"nope"})", "SERVER_REJECTED", 401},
      {"number code", 401, R"({"error":7})", "SERVER_REJECTED", 401},
      {"text error reply", 400, "bad request", "SERVER_REJECTED", 400},
      {"too many attempts", 400, R"({"error":"too_many_attempts"})", "too_many_attempts", 400},
      {"busy whatever it says", 429, R"({"error":"authorization_expired"})", "SERVER_BUSY", 429},
      {"gateway", 502, "<html></html>", "SERVER_DOWN", 502},
      {"null with error status", 404, "null", "SERVER_REJECTED", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = readReply(c.status, c.body);
    if (c.wantCode.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_TRUE(got->isObject());
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const apiFailure* f = got.error().payload<apiFailure>();
    ASSERT_NE(f, nullptr) << got.error().text();
    EXPECT_EQ(f->Code, c.wantCode);
    EXPECT_EQ(f->Status, c.wantStatus);
  }
}

}  // namespace
}  // namespace quorvex::server
