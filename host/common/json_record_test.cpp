/*
 * Decodes short JSON texts into a sample record and checks the fields or the exact error text.
 * decode() chains parse(), route::fields() and decodeRecord(), and can start from a filled record
 * to show what null leaves alone. One test builds its field list by hand, because it needs two
 * keys that differ only in case.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/common/json.h"

namespace quorvex::json {
namespace {

struct route {
  std::string id, name, key;
  bool enabled = false;
  double weight = 0;
  value extra;

  // The fields refer to the members of this very object. Call it on the record to be filled: a
  // list taken before a copy or move still writes to the old one.
  std::vector<field> fields() {
    return {textField("id", id),           textField("name", name),
            textField("key", key),         boolField("enabled", enabled),
            numberField("weight", weight), valueField("extra", extra)};
  }
};

result<route> decode(std::string_view text, recordOptions options, route start = {}) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  route r = std::move(start);
  // r already holds start at this point, so members missing from the text keep their starting
  // values. On failure the partly filled r is discarded.
  if (auto d = decodeRecord(v->value, r.fields(), options); !d) return std::unexpected(d.error());
  return r;
}

TEST(JsonRecord, DecodesFields) {
  auto r = decode(R"({"id":"a","name":"n","enabled":true,"weight":2.5,"extra":{"x":[1]}})", {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->name, "n");
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(r->weight, 2.5);
  EXPECT_EQ(write(r->extra), R"({"x":[1]})");
}

TEST(JsonRecord, Failures) {
  struct {
    const char* text;
    recordOptions options;
    const char* error;
  } cases[] = {
      {R"({"id":"a","other":1})", {.strict = true}, R"(json: unknown field "other")"},
      {R"({"ID":"a"})", {.strict = true}, R"(json: unknown field "ID")"},
      {R"({"a\"b":1})", {.strict = true}, R"(json: unknown field "a\"b")"},
      {R"({"id":5})", {}, "json: cannot unmarshal number into field id of type string"},
      {R"({"id":["x"]})", {}, "json: cannot unmarshal array into field id of type string"},
      {R"({"name":{}})", {}, "json: cannot unmarshal object into field name of type string"},
      {R"({"id":true})", {}, "json: cannot unmarshal bool into field id of type string"},
      {R"({"enabled":"yes"})", {}, "json: cannot unmarshal string into field enabled of type bool"},
      {R"({"weight":"1"})", {}, "json: cannot unmarshal string into field weight of type number"},
      {R"([1])", {}, "json: cannot unmarshal array into record"},
      {R"("x")", {}, "json: cannot unmarshal string into record"},
      {R"(1)", {}, "json: cannot unmarshal number into record"},
      // The first failure in source order is the one reported.
      {R"({"x":1,"id":2})", {.strict = true}, R"(json: unknown field "x")"},
      {R"({"id":2,"x":1})",
       {.strict = true},
       "json: cannot unmarshal number into field id of type string"},
  };
  // The rows without options show that being lenient covers unknown names only; a wrong type fails
  // there too.
  for (const auto& c : cases) {
    auto r = decode(c.text, c.options);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(JsonRecord, UnknownMembersIgnoredWhenLenient) {
  // ID2 merely begins like id; keys are compared whole, so its number is no type error.
  auto r = decode(R"({"id":"a","other":{"deep":[1,2]},"ID2":3})", {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, "a");
}

TEST(JsonRecord, CaseInsensitiveAndLaterDuplicateWins) {
  auto r = decode(R"({"ID":"first","Name":"n","id":"second","iD":"third"})",
                  {.strict = true, .caseInsensitive = true});
  // Strict mode passes because all three spellings fold onto id. They are assigned in turn, first,
  // second, third, and the last one stays.
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, "third");
  EXPECT_EQ(r->name, "n");

  auto exact = decode(R"({"ID":"x"})", {.caseInsensitive = false});
  ASSERT_TRUE(exact);
  // Without folding ID is an unknown member, and as strict is off it is skipped without an error.
  EXPECT_EQ(exact->id, "");
}

TEST(JsonRecord, ExactKeyPreferredOverFoldedOne) {
  std::string lower, upper;
  // Key comes first on purpose: if folding were tried before exact matches, the member key would
  // land in upper and lower would stay empty.
  std::vector<field> fields = {textField("Key", upper), textField("key", lower)};
  auto v = parse(R"({"key":"l","KEY":"u"})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(decodeRecord(v->value, fields, {.caseInsensitive = true}));
  EXPECT_EQ(lower, "l");
  EXPECT_EQ(upper, "u");  // KEY folds onto the first field that matches
}

TEST(JsonRecord, NullLeavesFieldsAsTheyAre) {
  route start;
  start.id = "kept";
  start.enabled = true;
  start.weight = 7;
  auto r = decode(R"({"id":null,"enabled":null,"weight":null,"extra":null,"name":"n"})", {}, start);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, "kept");
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(r->weight, 7);
  // A value field stores the null itself, unlike the three fields above, which keep what start
  // gave them.
  EXPECT_TRUE(r->extra.isNull());
  EXPECT_EQ(r->name, "n");

  // A null in place of the whole record succeeds before any member is looked at, so strict has
  // nothing to refuse.
  auto whole = decode("null", {.strict = true}, start);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->id, "kept");
}

}  // namespace
}  // namespace quorvex::json
