#include "host/common/json_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "host/common/json.h"

namespace quorvex::json {
namespace {

// The members found, as "name=text" ("name" alone for a value that is no valid string), or
// "refused".
std::string scanned(std::string_view body) {
  auto found = scanTopLevel(body, "model");
  if (!found) return "refused";
  std::string out;
  for (const scannedMember& m : *found) {
    if (!out.empty()) out += ";";
    out += m.name + (m.text ? "=" + *m.text : "");
  }
  return out;
}

TEST(JsonScan, FindsTheTopLevelMembersOfTheName) {
  struct scanCase {
    std::string body, want;
  } cases[] = {
      {R"({"model":"m"})", "model=m"},
      {" \t\r\n{ \"model\" : \"m\" } \n", "model=m"},
      {R"({"max_tokens":16,"model":"m","stream":true})", "model=m"},
      {R"({})", ""},
      {R"({"messages":[]})", ""},
      // Nested members of the name are another matter.
      {R"({"metadata":{"model":"other"},"model":"m","list":[{"model":"x"}]})", "model=m"},
      // Names and values are compared decoded.
      {R"({"mod\u0065l":"m\u0031"})", "model=m1"},
      {R"({"model":"\ud83d\ude00 \u00e9 \/"})", "model=\xF0\x9F\x98\x80 \xC3\xA9 /"},
      // Every member whose name folds to the name, so that the caller can refuse the body.
      {R"({"model":"m","model":"m"})", "model=m;model=m"},
      {R"({"Model":"x","model":"m"})", "Model=x;model=m"},
      {R"({"MODEL":"m"})", "MODEL=m"},
      {R"({"mod\u0065l":"m","model":"n"})", "model=m;model=n"},
      // Not the name: a lookalike beyond ASCII, and a name with half a surrogate pair.
      {"{\"mod\xD0\xB5l\":\"m\"}", ""},
      {R"({"model\ud800":"m"})", ""},
      // A value that is no string, or no valid text.
      {R"({"model":1})", "model"},
      {R"({"model":{"name":"m"}})", "model"},
      {R"({"model":"m\ud83d"})", "model"},
      // What RFC 8259 allows anywhere else in the body.
      {R"({"model":"m","text":"cut here \ud83d"})", "model=m"},
      {R"({"model":"m","low":"\udc00\ud800x"})", "model=m"},
      {R"({"model":"m","big":1e400,"small":-1e-400,"long":123456789012345678901234567890})",
       "model=m"},
      {R"({"model":"m","n":[0,-0,0.5,-1.25e+3,1E-2,true,false,null,"",{},[]]})", "model=m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(scanned(c.body), c.want);
  }
}

TEST(JsonScan, RefusesWhatIsNotOneJSONObject) {
  const std::string bodies[] = {
      "",
      "   ",
      R"(["model","m"])",
      R"("model")",
      "null",
      R"({"model":"m"} {})",
      R"({"model":"m"} x)",
      R"({"model":"m",})",
      R"({"model":"m")",
      R"({"model" "m"})",
      R"({model:"m"})",
      R"({"model":'m'})",
      R"({"model":"m","a":[1,]})",
      R"({"model":"m","a":[1 2]})",
      R"({"model":"m","a":{"b":1,}})",
      R"({"model":"m","a":{"b"}})",
      R"({"model":"m","a":]})",
      R"({"model":"m","a":[}})",
      R"({"model":"m","n":01})",
      R"({"model":"m","n":-})",
      R"({"model":"m","n":1.})",
      R"({"model":"m","n":.5})",
      R"({"model":"m","n":1e})",
      R"({"model":"m","n":+1})",
      R"({"model":"m","n":NaN})",
      R"({"model":"m","n":tru})",
      R"({"model":"m\x"})",
      R"({"model":"m\u12"})",
      R"({"model":"m\u12G4"})",
      "{\"model\":\"m\",\"t\":\"a\tb\"}",          // a raw control character
      "{\"model\":\"m\",\"t\":\"\xFF\"}",          // not UTF-8
      "{\"model\":\"m\",\"t\":\"\xC0\xAF\"}",      // an overlong form
      "{\"model\":\"m\",\"t\":\"\xED\xA0\x80\"}",  // a surrogate written out
      "{\"model\":\"m\",\"t\":\"\xE2\x82\"}",      // cut short
      "\xEF\xBB\xBF{\"model\":\"m\"}",             // a byte order mark
      std::string("{\"model\":\"m\"}\0", 14),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(scanned(body), "refused");
  }
}

// Nesting is followed without recursion: a body of the relay's limit nested all the way down
// is read like any other.
TEST(JsonScan, DeepNestingNeedsNoStack) {
  const std::size_t depth = 400000;
  std::string body = R"({"model":"m","deep":)" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(,"objects":)";
  for (std::size_t i = 0; i < depth / 8; ++i) body += R"({"a":)";
  body += "1" + std::string(depth / 8, '}') + "}";
  EXPECT_EQ(scanned(body), "model=m");
  body.pop_back();
  EXPECT_EQ(scanned(body), "refused");
}

// The reader's own verdict where both apply: what the reader takes, the scan takes with the
// same top-level members.
TEST(JsonScan, AgreesWithTheReader) {
  const std::string bodies[] = {
      R"({"model":"m","x":{"y":[1,2,{"z":"w"}]},"e":"\u00e9\ud83d\ude00"})",
      R"({"a":1,"model":"","b":[[],{}]})",
      R"({"MoDeL":true,"model":null})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    auto read = parse(body);
    ASSERT_TRUE(read);
    std::string want;
    for (const member& m : *read->value.asObject()) {
      if (m.first.size() != 5) continue;
      std::string folded;
      for (char c : m.first) folded += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (folded != "model") continue;
      if (!want.empty()) want += ";";
      want += m.first + (m.second.isString() ? "=" + *m.second.asString() : "");
    }
    EXPECT_EQ(scanned(body), want);
  }
}

}  // namespace
}  // namespace quorvex::json
