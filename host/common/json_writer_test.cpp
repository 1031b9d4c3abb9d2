/*
 * Pins the JSON writer's output byte for byte, and along with it how values compare and how set()
 * changes them. Values are built in code or parsed from text, written out, and compared with
 * literal text. A number built from a double is formed by the writer from its shortest digits,
 * while one parsed in exact mode comes out as it was spelled, so the tests choose the parse mode
 * by which path they mean to check. The last test sends a large document through both directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/common/json.h"

namespace quorvex::json {
namespace {

// A parse failure comes back as text starting with "ERROR ", so a test can expect one by its
// prefix.
std::string compact(std::string_view text, numbers mode = numbers::exact) {
  auto r = parse(text, {.mode = mode});
  if (!r) return "ERROR " + r.error().text();
  return write(r->value);
}

// Bad UTF-8 is replaced one byte at a time. In E2 82 'z' the lead byte lacks its third byte, so
// only E2 is consumed; 82 then starts no sequence either, and z is written plainly: two
// replacements, not one.
TEST(JsonWriter, Escapes) {
  struct {
    // Not a char pointer, because one case holds a NUL byte, which would end a C string; that case
    // gives its length of 3 for the same reason.
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(write(value(c.in)), c.want) << c.in;
}

TEST(JsonWriter, ObjectKeysSortedByBytesEachOnce) {
  // The bytes are compared as unsigned: B (0x42) precedes a (0x61), and é, which starts with 0xC3,
  // comes last.
  EXPECT_EQ(compact(R"({"b":1,"a":2,"B":3,"é":4,"aa":5,"":6})"),
            "{\"\":6,\"B\":3,\"a\":2,\"aa\":5,\"b\":1,\"\xC3\xA9\":4}");
  // The last of several equal keys wins, and the nested object is sorted too.
  EXPECT_EQ(compact(R"({"b":1,"a":2,"b":3,"a":{"y":1,"x":2}})"), R"({"a":{"x":2,"y":1},"b":3})");
  EXPECT_EQ(compact(R"({"k<":"v>"})"), R"({"k\u003c":"v\u003e"})");
}

// For 12345678901234567890 the shortest form has 17 digits and exponent 19, so 20 - 17 = 3 zeros
// are appended. For 1.234e-6 the exponent is -6, so five zeros go between "0." and 1234.
TEST(JsonWriter, ShortestNumbers) {
  struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {123456789012345680, "123456789012345680"},
      // Shortest digits, not the double's exact decimal expansion.
      {9007199254740993.0, "9007199254740992"},  // 2^53+1 reads as 2^53
      {12345678901234567890.0, "12345678901234567000"},
      {-12345678901234567890.0, "-12345678901234567000"},
      {1e21 - 131072, "999999999999999900000"},  // the largest double below 1e21
      {123e18, "123000000000000000000"},
      {-1e21, "-1e+21"},
      {1.2345e21, "1.2345e+21"},
      {1.234e-6, "0.000001234"},
      {-1.5e-7, "-1.5e-7"},
      {1e-100, "1e-100"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(value(c.in)), c.want) << c.in;
}

TEST(JsonWriter, ExactNumbersRoundTrip) {
  // The keys are already sorted and there are no blanks, so the output can equal the input
  // exactly.
  const char* text = R"({"a":1.50,"b":-0,"c":1e400,"d":12345678901234567890,"e":1E+2,"f":0.10})";
  EXPECT_EQ(compact(text), text);
  EXPECT_EQ(compact(text, numbers::loose).substr(0, 2), "ER");  // 1e400 has no double
  EXPECT_EQ(compact(R"({"a":1.50,"b":-0,"e":1E+2,"f":0.10})", numbers::loose),
            R"({"a":1.5,"b":-0,"e":100,"f":0.1})");
  // A number read loosely (a server's grant) goes on in its shortest form.
  EXPECT_EQ(compact(R"({"grant":12345678901234567890,"small":0.0000001})", numbers::loose),
            R"({"grant":12345678901234567000,"small":1e-7})");
}

TEST(JsonWriter, Indented) {
  // The empty array and object check that brackets with nothing between them stay on one line.
  auto v = parse(R"({"z":[],"a":{},"m":[1,{"y":null,"x":"s"},[true]],"n":{"k":false}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write(v->value, layout::indented),
            "{\n"
            "  \"a\": {},\n"
            "  \"m\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": \"s\",\n"
            "      \"y\": null\n"
            "    },\n"
            "    [\n"
            "      true\n"
            "    ]\n"
            "  ],\n"
            "  \"n\": {\n"
            "    \"k\": false\n"
            "  },\n"
            "  \"z\": []\n"
            "}");
  EXPECT_EQ(write(object{}, layout::indented), "{}");
  EXPECT_EQ(write(array{}, layout::indented), "[]");
  EXPECT_EQ(write(value("x"), layout::indented), R"("x")");
}

TEST(JsonWriter, Compact) {
  value v = object{{"list", array{1, "two", null_t{}, false}}, {"nested", object{{"k", 0.5}}}};
  EXPECT_EQ(write(v), R"({"list":[1,"two",null,false],"nested":{"k":0.5}})");
}

// A string literal converts to bool more readily than to a class type, so "c" guards against it
// being stored as true. 2^53 is used because a double holds it exactly.
TEST(JsonValue, IntegerTypesAreNumbers) {
  std::vector<int> list(3);
  long long big = 1LL << 53;
  value v = object{{"size", list.size()}, {"big", big}, {"u", 7u}, {"flag", true}, {"c", "x"}};
  EXPECT_EQ(write(v), R"({"big":9007199254740992,"c":"x","flag":true,"size":3,"u":7})");
}

// Only the record itself keeps its order; the plain object inside "changes" is still sorted. set()
// replaces "target" in its place and appends the new "added".
TEST(JsonWriter, RecordsKeepMemberOrder) {
  value v = value::record(
      {{"version", 1}, {"target", "x"}, {"changes", array{object{{"b", 1}, {"a", 2}}}}});
  EXPECT_EQ(write(v), R"({"version":1,"target":"x","changes":[{"a":2,"b":1}]})");
  v.set("target", "y");
  v.set("added", true);
  EXPECT_EQ(write(v), R"({"version":1,"target":"y","changes":[{"a":2,"b":1}],"added":true})");
}

TEST(JsonValue, SetReplacesEveryEarlierMember) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  v->value.set("a", 9);
  // The member count is checked as well as the text, since the writer drops duplicates itself and
  // would hide one that set() had left.
  ASSERT_EQ(v->value.asObject()->size(), 2u);
  EXPECT_EQ(write(v->value), R"({"a":9,"b":2})");
  // Setting a member on a value that is no object turns it into an object with just that member.
  value scalar = 5;
  scalar.set("k", "v");
  EXPECT_EQ(write(scalar), R"({"k":"v"})");
}

TEST(JsonValue, Equality) {
  // The result is dereferenced unchecked, so each text given here must parse.
  auto read = [](std::string_view t) { return parse(t, {.mode = numbers::exact})->value; };
  // Numbers compare by value, not spelling, and member order does not count, though array order
  // does.
  EXPECT_EQ(read(R"({"a":1,"b":[1.0,"x"]})"), read(R"({"b":[1,"x"],"a":1.00})"));
  EXPECT_EQ(read(R"({"a":1,"a":2})"), read(R"({"a":2})"));
  EXPECT_NE(read(R"({"a":1,"a":2})"), read(R"({"a":1})"));
  EXPECT_NE(read(R"({"a":1})"), read(R"({"a":1,"b":1})"));
  EXPECT_NE(read("[1,2]"), read("[2,1]"));
  EXPECT_NE(read("1"), read("\"1\""));
  EXPECT_NE(read("null"), read("false"));
  EXPECT_EQ(read("null"), value());
  EXPECT_EQ(value("x"), read(R"("x")"));
}

TEST(JsonWriter, LargeDocumentRoundTrip) {
  object o;
  // Insertion order is not sorted order ("key10" sorts before "key2"), so the writer has to
  // reorder the members.
  for (int i = 0; i < 20000; ++i) {
    o.emplace_back("key" + std::to_string(i), object{{"n", i * 0.25}, {"s", "<v>"}});
  }
  std::string text = write(o, layout::indented);
  auto back = parse(text, {.mode = numbers::exact});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(write(back->value, layout::indented), text);
  // Compares numbers read from text with numbers built from doubles.
  EXPECT_EQ(back->value, value(o));
}

}  // namespace
}  // namespace quorvex::json
