// Tests of the pieces every console request passes: origin gate, cookie, token, JSON replies.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "host/common/context.h"
#include "host/http/connection.h"
#include "host/http/console_json.h"
#include "host/http/content_type.h"
#include "host/http/cookie.h"
#include "host/http/security.h"
#include "host/http/token.h"

namespace quorvex::http {
namespace {

// A request with the given headers, parsed by nothing: enough for the header helpers.
class fakeRequest {
 public:
  // Headers go into the library's multimap, so a name given twice is kept twice, which the
  // repeated-header and multi-cookie cases need.
  explicit fakeRequest(std::vector<std::pair<std::string, std::string>> headers) {
    for (auto& [k, v] : headers) raw.headers.emplace(k, v);
  }
  request get() { return request(raw, nullptr, conn); }

  httplib::Request raw;
  // There is no socket behind -1: the connection's constructor only stores the descriptor and
  // computes deadlines, without a system call on it.
  connection conn{-1, limits{}};
};

struct originCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  bool admitted;
};
void PrintTo(const originCase& c, std::ostream* os) { *os << c.name; }

class SameOrigin : public ::testing::TestWithParam<originCase> {};

TEST_P(SameOrigin, AdmitsOnlyThePrintedAddress) {
  fakeRequest r(GetParam().headers);
  EXPECT_EQ(sameOrigin(r.get(), "127.0.0.1:8791"), GetParam().admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Gate, SameOrigin,
    ::testing::Values(
        originCase{"hostOnly", {{"Host", "127.0.0.1:8791"}}, true},
        originCase{
            "sameOrigin", {{"Host", "127.0.0.1:8791"}, {"Origin", "http://127.0.0.1:8791"}}, true},
        originCase{"sameSite", {{"Host", "127.0.0.1:8791"}, {"Sec-Fetch-Site", "same-site"}}, true},
        originCase{"fetchNone", {{"Host", "127.0.0.1:8791"}, {"Sec-Fetch-Site", "none"}}, true},
        originCase{"noHost", {}, false},
        originCase{"localhost", {{"Host", "localhost:8791"}}, false},
        originCase{"otherPort", {{"Host", "127.0.0.1:8792"}}, false},
        originCase{"originOtherPort",
                   {{"Host", "127.0.0.1:8791"}, {"Origin", "http://127.0.0.1:8792"}},
                   false},
        originCase{"originHttps",
                   {{"Host", "127.0.0.1:8791"}, {"Origin", "https://127.0.0.1:8791"}},
                   false},
        originCase{"originNull", {{"Host", "127.0.0.1:8791"}, {"Origin", "null"}}, false},
        originCase{
            "crossSite", {{"Host", "127.0.0.1:8791"}, {"Sec-Fetch-Site", "cross-site"}}, false},
        originCase{"emptyOrigin", {{"Host", "127.0.0.1:8791"}, {"Origin", ""}}, false},
        // A repeated header is refused even when every value would pass.
        originCase{"twoHosts", {{"Host", "127.0.0.1:8791"}, {"Host", "127.0.0.1:8791"}}, false},
        originCase{"twoOrigins",
                   {{"Host", "127.0.0.1:8791"},
                    {"Origin", "http://127.0.0.1:8791"},
                    {"Origin", "http://127.0.0.1:8791"}},
                   false},
        originCase{"twoFetchSites",
                   {{"Host", "127.0.0.1:8791"},
                    {"Sec-Fetch-Site", "same-origin"},
                    {"Sec-Fetch-Site", "same-origin"}},
                   false},
        originCase{"crossSiteSecond",
                   {{"Host", "127.0.0.1:8791"},
                    {"Sec-Fetch-Site", "same-origin"},
                    {"Sec-Fetch-Site", "cross-site"}},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

struct cookieCase {
  const char* name;
  std::vector<std::string> headers;
  std::vector<std::string> values;
};
void PrintTo(const cookieCase& c, std::ostream* os) { *os << c.name; }

class Cookies : public ::testing::TestWithParam<cookieCase> {};

// Each string becomes a Cookie header of its own, so a case can spread its cookies over several
// headers; the values are expected in the order sent.
TEST_P(Cookies, EveryCookieOfTheNameIsFoundInOrder) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : GetParam().headers) headers.emplace_back("Cookie", h);
  fakeRequest r(headers);
  EXPECT_EQ(cookieValues(r.get(), "quorvex_session_127_0_0_1_80"), GetParam().values);
}

// The wanted name ends in _80. A name ending in _81 must not match, nor one ending in _8, which is
// only a prefix of it. Surrounding quotes are removed, and a cookie with nothing after the equals
// sign gives one empty value, while a missing cookie gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Session, Cookies,
    ::testing::Values(
        cookieCase{"none", {}, {}},
        cookieCase{"alone", {"quorvex_session_127_0_0_1_80=abc"}, {"abc"}},
        cookieCase{"amongOthers", {"a=1; quorvex_session_127_0_0_1_80=abc; b=2"}, {"abc"}},
        cookieCase{"two",
                   {"quorvex_session_127_0_0_1_80=one; quorvex_session_127_0_0_1_80=two"},
                   {"one", "two"}},
        cookieCase{"acrossHeaders",
                   {"a=1; quorvex_session_127_0_0_1_80=abc", "quorvex_session_127_0_0_1_80=d"},
                   {"abc", "d"}},
        cookieCase{"quoted", {"quorvex_session_127_0_0_1_80=\"abc\""}, {"abc"}},
        cookieCase{"otherPort", {"quorvex_session_127_0_0_1_81=abc"}, {}},
        cookieCase{"prefixOnly", {"quorvex_session_127_0_0_1_8=abc"}, {}},
        cookieCase{"empty", {"quorvex_session_127_0_0_1_80="}, {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionCookie, IsHttpOnlyStrictAndLastsForTheBrowserSession) {
  // Without Max-Age or Expires a browser drops the cookie when its session ends. HttpOnly keeps it
  // from page scripts, and SameSite=Strict keeps it off requests started by other sites.
  EXPECT_EQ(sessionCookie("quorvex_session_127_0_0_1_80", "tok"),
            "quorvex_session_127_0_0_1_80=tok; Path=/; HttpOnly; SameSite=Strict");
}

TEST(Token, Is64LowerCaseHexCharactersAndNewEachTime) {
  // A set keeps equal strings once, so eight entries after eight draws prove that no token was
  // repeated.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto t = randomConsoleToken();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 64u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// The near misses are a 63-character prefix, the token with one character added, an empty string
// and a change in the last character alone: a comparison that stops at the shorter length or
// before the end would accept one of them.
TEST(Token, ComparesWholeValues) {
  std::string token(64, 'a');
  EXPECT_TRUE(tokensEqual(token, token));
  EXPECT_FALSE(tokensEqual(token.substr(0, 63), token));
  EXPECT_FALSE(tokensEqual(token + "a", token));
  EXPECT_FALSE(tokensEqual("", token));
  std::string last = token;
  last.back() = 'b';
  EXPECT_FALSE(tokensEqual(last, token));
}

struct mediaCase {
  const char* header;
  const char* media;
};
// The quotes make leading blanks and the empty header visible in a failure message.
void PrintTo(const mediaCase& c, std::ostream* os) { *os << '"' << c.header << '"'; }

class MediaType : public ::testing::TestWithParam<mediaCase> {};

TEST_P(MediaType, DropsParametersAndCase) {
  EXPECT_EQ(mediaType(GetParam().header), GetParam().media);
}

// Parameters are cut at the semicolon, blanks around the type go and letters become lower case.
// application/jsonx comes back whole, so a caller testing for equality does not take it for JSON.
INSTANTIATE_TEST_SUITE_P(
    ContentType, MediaType,
    ::testing::Values(mediaCase{"application/json", "application/json"},
                      mediaCase{"Application/JSON; charset=UTF-8", "application/json"},
                      mediaCase{"  application/json ;charset=utf-8", "application/json"},
                      mediaCase{"application/jsonx", "application/jsonx"},
                      mediaCase{"text/plain", "text/plain"}, mediaCase{"", ""}));

// Text types carry a charset, fonts and images do not. The upper-case .PNG shows that the
// extension's case is ignored, and a name whose only dot is in its directory gets the fallback
// type.
TEST(ContentTypeFor, NamesThePageFilesTypes) {
  EXPECT_EQ(contentTypeFor("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("assets/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("assets/app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeFor("assets/inter-latin-400-normal.woff2"), "font/woff2");
  EXPECT_EQ(contentTypeFor("assets/inter-latin-400-normal.woff"), "font/woff");
  EXPECT_EQ(contentTypeFor("favicon.ico"), "image/x-icon");
  EXPECT_EQ(contentTypeFor("brand-mark.PNG"), "image/png");
  EXPECT_EQ(contentTypeFor("licenses.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(contentTypeFor("assets.d/noextension"), "application/octet-stream");
}

// No socket is needed, as the reply is read back from raw. Angle brackets and the ampersand leave
// as Unicode escapes, so the body holds no markup if it ends up inside HTML, while a JSON parser
// still restores the original text.
TEST(WriteConsoleJSON, WritesCompactEscapedJSONAndALineFeed) {
  httplib::Response raw;
  connection conn(-1, limits{});
  response w(raw, conn, context::background());
  writeConsoleJSON(w, 409, errorReply("<b> & </b>"));
  EXPECT_EQ(raw.status, 409);
  EXPECT_EQ(raw.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(raw.body, "{\"error\":\"\\u003cb\\u003e \\u0026 \\u003c/b\\u003e\"}\n");
}

}  // namespace
}  // namespace quorvex::http
