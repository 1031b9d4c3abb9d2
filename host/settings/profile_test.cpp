/*
 * Pins down the limits, messages and test order of Profile::Validate and the key handling of
 * decodeProfile. Both are table driven: a validateCase alters a valid claude route and names the
 * message it expects, while a decodeCase gives JSON text, a mode and either an id or an error.
 * ReadsEveryField then covers the link between each JSON key and its member, which the decode
 * table checks for id alone.
 */
#include "host/settings/profile.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

// These four repeat the messages of Validate word for word. The tests compare the full text, so a
// change of wording there has to be made here too.
constexpr std::string_view lengthOrID = "invalid profile length or id";
constexpr std::string_view characters = "profile contains non-ASCII/control characters";
constexpr std::string_view providerURL =
    "provider URL must be HTTPS without credentials, query or fragment";
constexpr std::string_view combination = "unsupported CLI/protocol/auth combination";

struct validateCase {
  std::string name;
  // Applied to a fresh valid route in each case, so whatever it leaves alone stays valid and the
  // failure comes from what it sets.
  std::function<void(Profile&)> change;
  std::string_view want;  // empty: valid
};

class ValidateTest : public ::testing::TestWithParam<validateCase> {};

TEST_P(ValidateTest, GivesTheFirstFailure) {
  Profile p = testing::claudeRoute();
  GetParam().change(p);
  auto got = p.Validate();
  if (GetParam().want.empty()) {
    EXPECT_TRUE(got) << got.error().text();
  } else {
    // ASSERT ends the test here when validation wrongly succeeds; the next line would otherwise
    // ask a successful result for its error.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), GetParam().want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    ::testing::Values(
        validateCase{"Valid", [](Profile&) {}, ""},
        validateCase{"Id24", [](Profile& p) { p.ID = std::string(24, 'a'); }, ""},
        validateCase{"Id25", [](Profile& p) { p.ID = std::string(25, 'a'); }, lengthOrID},
        validateCase{"IdCapital", [](Profile& p) { p.ID = "Daily"; }, lengthOrID},
        validateCase{"IdUnderscore", [](Profile& p) { p.ID = "da_ily"; }, lengthOrID},
        validateCase{"IdBlank", [](Profile& p) { p.ID = "da ily"; }, lengthOrID},
        validateCase{"IdEmpty", [](Profile& p) { p.ID = ""; }, lengthOrID},
        validateCase{"IdTrailingLineFeed", [](Profile& p) { p.ID = "daily\n"; }, lengthOrID},
        validateCase{"Name20", [](Profile& p) { p.Name = std::string(20, 'n'); }, ""},
        validateCase{"Name21", [](Profile& p) { p.Name = std::string(21, 'n'); }, lengthOrID},
        validateCase{"NameEmpty", [](Profile& p) { p.Name = ""; }, lengthOrID},
        validateCase{"NameAccented", [](Profile& p) { p.Name = "Caf\xc3\xa9 route"; }, characters},
        validateCase{"NameElevenWithAccent", [](Profile& p) { p.Name = "Caf\xc3\xa9 routes"; },
                     characters},
        validateCase{"NameInvalidUTF8", [](Profile& p) { p.Name = "route\xff"; }, characters},
        validateCase{"Model65", [](Profile& p) { p.Model = std::string(65, 'm'); }, lengthOrID},
        validateCase{"ModelTilde", [](Profile& p) { p.Model = "model~1"; }, ""},
        validateCase{"Key512", [](Profile& p) { p.Key = std::string(512, 'k'); }, ""},
        validateCase{"Key513", [](Profile& p) { p.Key = std::string(513, 'k'); }, lengthOrID},
        validateCase{"KeyTab", [](Profile& p) { p.Key = "sk\tkey"; }, characters},
        validateCase{"KeyLineFeed", [](Profile& p) { p.Key = "sk-key\n"; }, characters},
        validateCase{"KeyDelete", [](Profile& p) { p.Key = "sk\x7fkey"; }, characters},
        validateCase{"URL160",
                     [](Profile& p) { p.BaseURL = "https://a.example/" + std::string(142, 'p'); },
                     ""},
        validateCase{"URL161",
                     [](Profile& p) { p.BaseURL = "http://a.example/" + std::string(144, 'p'); },
                     lengthOrID},
        validateCase{"URLEmpty", [](Profile& p) { p.BaseURL = ""; }, providerURL},
        validateCase{"URLCapitalScheme", [](Profile& p) { p.BaseURL = "HTTPS://api.example.com"; },
                     ""},
        validateCase{"URLPortAndPath",
                     [](Profile& p) { p.BaseURL = "https://api.example.com:8443/v1/"; }, ""},
        validateCase{"URLQuery", [](Profile& p) { p.BaseURL = "https://api.example.com/?a=1"; },
                     providerURL},
        validateCase{"URLFragment", [](Profile& p) { p.BaseURL = "https://api.example.com/#x"; },
                     providerURL},
        validateCase{"URLUser", [](Profile& p) { p.BaseURL = "https://me@api.example.com/"; },
                     providerURL},
        validateCase{"URLHttp", [](Profile& p) { p.BaseURL = "http://api.example.com/"; },
                     providerURL},
        validateCase{"URLNoHost", [](Profile& p) { p.BaseURL = "https:///v1"; }, providerURL},
        validateCase{"URLPortOnly", [](Profile& p) { p.BaseURL = "https://:443/v1"; },
                     providerURL},
        validateCase{"URLBadPort", [](Profile& p) { p.BaseURL = "https://api.example.com:x/"; },
                     providerURL},
        validateCase{"URLBadEscape", [](Profile& p) { p.BaseURL = "https://api.example.com/%zz"; },
                     providerURL},
        validateCase{"URLSpaceInHost", [](Profile& p) { p.BaseURL = "https://api example.com/"; },
                     providerURL},
        validateCase{"URLNotAURL", [](Profile& p) { p.BaseURL = "api.example.com"; }, providerURL},
        validateCase{"CodexApiKey",
                     [](Profile& p) {
                       p.Target = "codex";
                       // The protocol is changed along with the target so that the auth method is
                       // the only part that does not fit codex.
                       p.Protocol = "openai-responses";
                       p.Auth = "api-key";
                     },
                     combination},
        validateCase{"ClaudeOpenAI", [](Profile& p) { p.Protocol = "openai-responses"; },
                     combination},
        validateCase{"ClaudeBearer", [](Profile& p) { p.Auth = "bearer"; }, ""},
        validateCase{"TargetCase", [](Profile& p) { p.Target = "Claude-Code"; }, combination},
        validateCase{"LengthBeforeURL",
                     [](Profile& p) {
                       p.Name = "";
                       // This URL would fail too, so the case passes only while the length test
                       // runs before the URL test.
                       p.BaseURL = "ftp://x";
                     },
                     lengthOrID},
        validateCase{"CharactersBeforeURL",
                     [](Profile& p) {
                       p.Name = "na\tme";
                       // A second fault again: the tab in the name has to be reported before the
                       // bad scheme.
                       p.BaseURL = "ftp://x";
                     },
                     characters}),
    [](const auto& info) { return info.param.name; });

struct decodeCase {
  std::string name;
  std::string json;
  profileDecoding mode;
  // Stays empty in failing cases. NullLeavesEmpty also expects an empty id but is a success, so
  // the test must tell the two apart by wantError.
  std::string wantID;     // when decoding succeeds
  std::string wantError;  // when it fails
};

class DecodeProfileTest : public ::testing::TestWithParam<decodeCase> {};

TEST_P(DecodeProfileTest, Decodes) {
  auto v = json::parse(GetParam().json);
  // The text must be valid JSON even in failing cases, since the error under test is the one from
  // decodeProfile and not from the parser.
  ASSERT_TRUE(v) << v.error().text();
  auto got = decodeProfile(v->value, GetParam().mode);
  if (!GetParam().wantError.empty()) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), GetParam().wantError);
    // A failed result holds no profile, so the checks below must not run.
    return;
  }
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->ID, GetParam().wantID);
}

// The unknown-key pair uses the same text in both modes, so the mode alone decides the outcome.
// NumberFails runs in lenient mode to show that leniency covers unknown keys and not wrong types.
// In LaterDuplicateWins the keys "id" and "Id" count as the same field, and the second value, "c",
// stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeProfileTest,
    ::testing::Values(
        decodeCase{"LenientIgnoresUnknown", R"({"id":"a","storage":"x"})", profileDecoding::lenient,
                   "a", ""},
        decodeCase{"StrictRefusesUnknown", R"({"id":"a","storage":"x"})", profileDecoding::strict,
                   "", R"(json: unknown field "storage")"},
        decodeCase{"CaseInsensitive", R"({"ID":"b"})", profileDecoding::strict, "b", ""},
        decodeCase{"LaterDuplicateWins", R"({"id":"a","Id":"c"})", profileDecoding::strict, "c",
                   ""},
        decodeCase{"NullLeavesEmpty", R"({"id":null})", profileDecoding::strict, "", ""},
        decodeCase{"NumberFails", R"({"id":7})", profileDecoding::lenient, "",
                   "json: cannot unmarshal number into field id of type string"}),
    [](const auto& info) { return info.param.name; });

// Gives each field a different value, so two keys bound to each other's members would be noticed.
TEST(DecodeProfile, ReadsEveryField) {
  auto v = json::parse(R"({"id":"r1","name":"N","target_cli":"codex","protocol":"openai-responses",
    "base_url":"https://x.example/v1","model":"m","auth_method":"bearer","key":"k"})");
  ASSERT_TRUE(v);
  auto p = decodeProfile(v->value, profileDecoding::strict);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Name, "N");
  EXPECT_EQ(p->Target, "codex");
  EXPECT_EQ(p->Protocol, "openai-responses");
  EXPECT_EQ(p->BaseURL, "https://x.example/v1");
  EXPECT_EQ(p->Model, "m");
  EXPECT_EQ(p->Auth, "bearer");
  EXPECT_EQ(p->Key, "k");
  // The one-letter name, model and key sit at the lower length limit of 1, and codex,
  // openai-responses and bearer form an allowed combination.
  EXPECT_TRUE(p->Validate());
}

}  // namespace
}  // namespace quorvex::settings
