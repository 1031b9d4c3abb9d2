/*
 * Checks the JSON reader: values, number texts, end offsets, error texts and the depth limit. Most
 * tests are tables of inputs run through parse, directly or through a small helper that keeps the
 * value and drops the end offset. Loose and exact modes are told apart by whether a number keeps
 * its source text and whether one beyond the double range fails. The last test compares the reader
 * with nlohmann's own verdict on random input, because the reader masks numbers before nlohmann
 * sees them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "host/common/json.h"

namespace quorvex::json {
namespace {

// Trailing text stays forbidden here, so a test that needs it, or the end offset, calls parse
// itself.
result<value> read(std::string_view text, numbers mode = numbers::loose) {
  auto r = parse(text, {.mode = mode});
  if (!r) return std::unexpected(r.error());
  return std::move(r->value);
}

TEST(JsonReader, Scalars) {
  EXPECT_TRUE(read("null")->isNull());
  // Blanks on both sides of the value are accepted.
  EXPECT_EQ(*read(" true ")->asBool(), true);
  EXPECT_EQ(*read("false")->asBool(), false);
  EXPECT_EQ(*read(R"("hi")")->asString(), "hi");
  EXPECT_EQ(read("1.5")->asNumber()->value, 1.5);
}

TEST(JsonReader, LooseNumbersAreDoublesWithoutText) {
  // The rounding rows sit on edges. 9007199254740993 lies halfway between ...992 and ...994 and
  // goes to the even ...992, while ...995 goes up to ...996. 2e-324 is less than half the least
  // subnormal and becomes 0; 3e-324 is more than half and becomes that subnormal.
  struct {
    const char* text;
    double want;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"-12", -12},
      {"1.50", 1.5},
      {"1e3", 1000},
      {"2.5E-3", 0.0025},
      {"12345678901234567890", 12345678901234567890.0},
      {"1e-400", 0},  // underflows to zero, as strtod and Go give it
      // Rounded exactly, as the nearest double (ties to even), with no locale in the way.
      {"0.1", 0.1},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // the least subnormal
      {"2e-324", 0},
      {"3e-324", 4.9406564584124654e-324},
      {"-2.5e-320", -2.5e-320},
      {"123456789012345678901234567890e-20", 1234567890.123456789012345678901},
  };
  for (const auto& c : cases) {
    auto v = read(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    ASSERT_TRUE(v->isNumber()) << c.text;
    EXPECT_EQ(v->asNumber()->value, c.want) << c.text;
    // Loose mode must not keep the text, or the writer would repeat the source form instead of the
    // shortest one.
    EXPECT_EQ(v->asNumber()->text, "") << c.text;
  }
  // -0 equals 0 when compared, so the sign bit is what tells them apart. The sign has to come from
  // the source text, since nlohmann is given a masked "0".
  for (const char* text : {"-0", "-0.0", "-1e-400"}) {
    auto negativeZero = read(text);
    ASSERT_TRUE(negativeZero) << text;
    EXPECT_TRUE(std::signbit(negativeZero->asNumber()->value)) << text;
  }
}

TEST(JsonReader, LooseNumberBeyondDoubleFails) {
  // 1.7976931348623159e308 is just far enough above the largest double to round to infinity; the
  // table above has ...158e308, which still rounds down. The number starts at offset 4 in each
  // text, and the error points there.
  for (const char* text : {"[1, 1e400]", "[1, -1e400]", "[1, 1.7976931348623159e308]"}) {
    auto v = read(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().text(), "invalid JSON at offset 4: number out of range of double") << text;
  }
}

TEST(JsonReader, ExactNumbersKeepTheirText) {
  const char* cases[] = {"0",      "-0",
                         "1.50",   "1e400",
                         "-1E+05", "12345678901234567890",
                         "0.000",  "1e0",
                         "-0.0",   "3.141592653589793238462643383279"};
  for (const char* text : cases) {
    // Brackets place the number inside a container, where the scan goes on after it instead of
    // ending.
    auto v = read(std::string("[") + text + "]", numbers::exact);
    ASSERT_TRUE(v) << text << ": " << v.error().text();
    const number* n = (*v->asArray())[0].asNumber();
    ASSERT_NE(n, nullptr) << text;
    EXPECT_EQ(n->text, text);
  }
  EXPECT_EQ(read("1.50", numbers::exact)->asNumber()->value, 1.5);
  // Beyond the double range the value is infinite, yet in exact mode this is no error because the
  // text carries the number.
  EXPECT_EQ(read("1e400", numbers::exact)->asNumber()->value, HUGE_VAL);
  EXPECT_EQ(read("-1e400", numbers::exact)->asNumber()->value, -HUGE_VAL);
}

TEST(JsonReader, ExactNumbersInNestedObjects) {
  // Number texts are handed out in source order, so one missed or counted twice would shift the
  // later ones: "c" would then not get "7".
  auto v = read(R"({"a": {"b": [1.0, -0, 2e10]}, "c": 7})", numbers::exact);
  ASSERT_TRUE(v) << v.error().text();
  const array& b = *v->find("a")->find("b")->asArray();
  EXPECT_EQ(b[0].asNumber()->text, "1.0");
  EXPECT_EQ(b[1].asNumber()->text, "-0");
  EXPECT_EQ(b[2].asNumber()->text, "2e10");
  EXPECT_EQ(v->find("c")->asNumber()->text, "7");
}

TEST(JsonReader, MembersInSourceOrderWithDuplicates) {
  auto v = read(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(v);
  const object& o = *v->asObject();
  // The reader keeps both "b" members; choosing the last one is left to the lookup.
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].first, "b");
  EXPECT_EQ(o[1].first, "a");
  EXPECT_EQ(o[2].first, "b");
  EXPECT_EQ(v->num("b"), 3);
}

TEST(JsonReader, TrailingContent) {
  struct {
    const char* text;
    bool allowTrailing;
    const char* error;  // empty when it parses
    // Offset just past the value, without the blanks that follow: "{} " gives 2. Not looked at in
    // rows that expect an error.
    std::size_t end;
  } cases[] = {
      {"{} ", false, "", 2},
      {"{}\n\t\r ", false, "", 2},
      {"{} {}", false, "trailing JSON", 0},
      {"{}x", false, "trailing JSON", 0},
      {"1 2", false, "trailing JSON", 0},
      {"nullx", false, "trailing JSON", 0},
      {R"("a""b")", false, "trailing JSON", 0},
      {"{} {}", true, "", 2},
      {"[1,[2]] garbage", true, "", 7},
      {"12abc", true, "", 2},
      {R"("x\"y" z)", true, "", 6},
      {"true false", true, "", 4},
  };
  for (const auto& c : cases) {
    // "nullx" and "12abc" show that a value ends where its own grammar ends, with no separator
    // needed. In the row with an escaped quote, the string closes at its sixth character, not at
    // the escaped one.
    auto r = parse(c.text, {.allowTrailing = c.allowTrailing});
    if (*c.error != '\0') {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(r->end, c.end) << c.text;
    }
  }
}

TEST(JsonReader, InvalidInputIsAnErrorWithOffset) {
  struct {
    const char* text;
    // A prefix, as the rest is nlohmann's wording. Some rows leave the offset open and pin down
    // just the kind of error. "01" is a complete 0 followed by more text, hence trailing JSON and
    // not a syntax error.
    const char* error;
  } cases[] = {
      {"", "invalid JSON at offset 0: "},
      {"   ", "invalid JSON at offset 3: "},
      {"[1,]", "invalid JSON at offset 3: "},
      {"{\"a\" 1}", "invalid JSON at offset 5: "},
      {"tru", "invalid JSON at offset "},
      {"[1.]", "invalid JSON at offset "},
      {"01", "trailing JSON"},
      {"-", "invalid JSON at offset "},
      {"[1 2]", "invalid JSON at offset 3: "},
      {"\"abc", "invalid JSON at offset "},
      {"{\"a\":1", "invalid JSON at offset 6: "},
      {"}", "invalid JSON at offset 0: "},
      {"\xEF\xBB\xBF{}", "invalid JSON at offset 0: "},
      {"\"\xFF\"", "invalid JSON at offset "},
      {"\"\\ud800\"", "invalid JSON at offset "},
      {"NaN", "invalid JSON at offset 0: "},
      {"[Infinity]", "invalid JSON at offset "},
      {"{1:2}", "invalid JSON at offset 1: "},
      {"\"a\tb\"", "invalid JSON at offset "},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.text << " → " << r.error().text();
  }
}

TEST(JsonReader, ErrorsAreReadable) {
  auto r = parse("[1,]");
  ASSERT_FALSE(r);
  // The full text shows what is cut from nlohmann's message: its tag, the line and column and the
  // last token read go, while the list of expected tokens stays.
  EXPECT_EQ(r.error().text(),
            "invalid JSON at offset 3: syntax error while parsing value - unexpected ']'; "
            "expected '[', '{', or a literal");
}

TEST(JsonReader, ErrorsNeverQuoteTheInput) {
  // A credential sits where each fault is found; the error gives the offset and the kind only.
  struct {
    std::string text;
    // The whole error, or empty when it differs by mode and the search for the secret is the one
    // check on its text. In the first row, 1.5 is masked with the same length, so the x is still
    // reported at offset 4.
    std::string want;
  } cases[] = {
      {"[1.5x-SECRET]",
       "invalid JSON at offset 4: syntax error while parsing array - invalid "
       "literal; expected ']'"},
      {"{\"key\": \"sk-SECRET\t\"}",
       "invalid JSON at offset 18: syntax error while parsing value - invalid string: control "
       "character U+0009 (HT) must be escaped to \\u0009 or \\t"},
      {"{\"key\": sk-SECRET}",
       "invalid JSON at offset 8: syntax error while parsing value - invalid literal"},
      {"{\"key\": \"sk-SECRET",
       "invalid JSON at offset 18: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {"[1e400SECRET]", ""},  // the number or the literal is the fault, by number mode
  };
  // Both modes run because a number can fail in loose mode before the text after it is reached,
  // which takes a different path to the error.
  for (numbers mode : {numbers::loose, numbers::exact}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      auto r = parse(c.text, {.mode = mode});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text().find("SECRET"), std::string::npos) << r.error().text();
      if (!c.want.empty()) {
        EXPECT_EQ(r.error().text(), c.want);
      }
    }
  }
}

TEST(JsonReader, DepthLimit) {
  // Exactly maxDepth levels must still parse; the limit itself is allowed.
  std::string ok(maxDepth, '[');
  ok += std::string(maxDepth, ']');
  EXPECT_TRUE(parse(ok));

  std::string deep(maxDepth + 1, '[');
  deep += std::string(maxDepth + 1, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  // The bracket that opens level 513 is at offset 512, counted from 0.
  EXPECT_EQ(r.error().text(), "invalid JSON at offset 512: nesting deeper than 512");

  // Far deeper than a recursive reader or destructor could take. Reading has to stop at the limit,
  // for arrays and objects alike, and not at the end of the text.
  std::string hostile(1000000, '[');
  EXPECT_FALSE(parse(hostile));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects));
}

TEST(JsonReader, UnicodeEscapes) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"("\u0041")", "A"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\u20AC")", "\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\u0000")", std::string_view("\0", 1).data()},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\"\xE2\x82\xAC raw\"", "\xE2\x82\xAC raw"},
  };
  for (const auto& c : cases) {
    auto v = read(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    // The expected text is a C string and ends at its first NUL, so it would compare as empty.
    // This row needs a string with an explicit length of one.
    if (std::string_view(c.text) == R"("\u0000")") {
      EXPECT_EQ(*v->asString(), std::string(1, '\0'));
    } else {
      EXPECT_EQ(*v->asString(), c.want) << c.text;
    }
  }
  // A low surrogate alone, a high one followed by a letter, and an escape with two hex digits
  // instead of four.
  EXPECT_FALSE(read(R"("\ude00")"));
  EXPECT_FALSE(read(R"("\ud83dx")"));
  EXPECT_FALSE(read(R"("\u12")"));
}

// Outside input: what cannot be decoded reads as U+FFFD with replaceInvalid, and still fails
// without it.
TEST(JsonReader, ReplaceInvalidShowsTheReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct {
    const char* name;
    std::string text;
    std::string want;
    // Whether the same text fails without replaceInvalid; false for the rows that need no repair.
    bool strictFails;
  } cases[] = {
      {"latin1", "\"caf\xE9\"", "caf" + fffd, true},
      {"cutShort", "\"\xC3\"", fffd, true},
      {"cutBeforeAnASCII", "\"\xE2\x82z\"", fffd + fffd + "z", true},
      {"overlong", "\"\xC0\xAF\"", fffd + fffd, true},
      {"surrogateBytes", "\"\xED\xA0\x80\"", fffd + fffd + fffd, true},
      {"aboveTheRange", "\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd, true},
      {"loneHigh", R"("\ud800")", fffd, true},
      {"loneHighUpperCase", R"("a\uD800b")", "a" + fffd + "b", true},
      {"loneLow", R"("\udc00x")", fffd + "x", true},
      {"highThenLetter", R"("\ud800\u0041")", fffd + "A", true},
      {"highThenPair", R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80", true},
      {"highAtTheEnd", R"("x\ud83d")", "x" + fffd, true},
      {"pair", R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E", false},
      {"escapedBackslash", R"("\\ud800")", "\\ud800", false},
      {"valid", "\"caf\xC3\xA9 \xE2\x82\xAC\"", "caf\xC3\xA9 \xE2\x82\xAC", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse(c.text, {.replaceInvalid = true});
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(v->value.isString());
    EXPECT_EQ(*v->value.asString(), c.want);
    EXPECT_EQ(!parse(c.text).has_value(), c.strictFails);
  }
  // Only the text is repaired: broken JSON stays broken.
  for (std::string_view broken : {"{\"a\":", "\"a\tb\"", "\"\\x\"", "\xFF"}) {
    // A cut-off object, a raw tab, an unknown escape and a bad byte outside a string: the last
    // becomes U+FFFD, which is no JSON value either.
    EXPECT_FALSE(parse(broken, {.replaceInvalid = true})) << broken;
  }
  auto object = parse("{\"name\":\"\xE9t\xE9\",\"n\":1}", {.replaceInvalid = true});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->value.text("name"), fffd + "t" + fffd);
}

TEST(JsonReader, NumbersInsideStringsAreText) {
  // Digits within strings must be neither masked nor counted as numbers, and the quoted "]" must
  // not close the array.
  auto v = read(R"({"1.50": "-0 1e400", "k": [true, null, "]"]})", numbers::exact);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->text("1.50"), "-0 1e400");
  EXPECT_EQ(v->find("k")->asArray()->size(), 3u);
}

TEST(JsonReader, LooseHelpers) {
  auto v = read(R"({"s": "x", "b": true, "n": 2, "wrong": 1})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text("s"), "x");
  // A member of another type reads like an absent one: the number "n" gives empty text, as
  // "absent" does.
  EXPECT_EQ(v->text("n"), "");
  EXPECT_EQ(v->text("absent"), "");
  EXPECT_TRUE(v->flag("b"));
  EXPECT_FALSE(v->flag("s"));
  EXPECT_EQ(v->num("n"), 2);
  EXPECT_EQ(v->num("s"), std::nullopt);
  EXPECT_EQ(read("[1]")->find("s"), nullptr);
}

// The masking of numbers must not change what nlohmann accepts: random token soup is read
// alike, and with trailing text allowed the value is the one that its own prefix gives.
TEST(JsonReader, AcceptsWhatNlohmannAccepts) {
  // Whole tokens are mixed with broken ones such as "fals", a lone quote and a backslash. Joined
  // without separators, they also form new tokens: "1", "e" and "0" make 1e0.
  const char* atoms[] = {"{",    "}",    "[",    "]",   ",", ":",  "\"a\"", "\"b\\\"\"",
                         "1",    "-0",   "1.5",  "2e3", "-", ".",  "e",     "0",
                         "true", "null", "fals", " ",   "x", "\"", "\\"};
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  int accepted = 0;
  for (int iter = 0; iter < 10000; ++iter) {
    std::string s;
    // Zero to eleven pieces; zero gives the empty text, which must be refused as well.
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) s += atoms[rng() % std::size(atoms)];
    for (numbers mode : {numbers::loose, numbers::exact}) {
      auto ours = parse(s, {.mode = mode});
      ASSERT_EQ(ours.has_value(), nlohmann::json::accept(s)) << s;
      accepted += ours.has_value();
      auto lenient = parse(s, {.mode = mode, .allowTrailing = true});
      if (!lenient) continue;
      // Parsed strictly, so an end offset that is too long or too short can show up as an error
      // here.
      auto prefix = parse(s.substr(0, lenient->end), {.mode = mode});
      ASSERT_TRUE(prefix) << s;
      // Compared as written text because equality of values ignores kept number text, which exact
      // mode has to preserve.
      EXPECT_EQ(write(prefix->value), write(lenient->value)) << s;
    }
  }
  // Guards against a loop that proves little: were nearly all texts refused, agreement would say
  // nothing about accepted ones. Both modes add to the count.
  EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace quorvex::json
