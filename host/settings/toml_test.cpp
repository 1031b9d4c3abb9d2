// The TOML side of settings documents: keys that must be quoted, the layout toml++ gave us,
// nesting refused before parsing, and errors that never quote the file.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

#include "host/settings/document.h"
#include "host/settings/formats.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

result<std::string> reencoded(const std::string& text) {
  auto doc = parseDocument(text, true, tool::codex);
  if (!doc) return std::unexpected(doc.error());
  return encodeDocument(doc->tree);
}

// Keys outside the bare-key characters, each in the three places a key can stand.
TEST(TomlKeys, EveryKeyReadsBackAsWritten) {
  struct {
    std::string name;
    std::string quoted;  // the key as TOML source
    std::string want;    // how our output must write it
  } keys[] = {
      {"apostrophe", R"("o'brien")", R"("o'brien")"},
      {"quote", R"('say "hi"')", R"("say \"hi\"")"},
      {"backslash", R"('C:\dir')", R"("C:\\dir")"},
      {"tab", R"("a\tb")", R"("a\tb")"},
      {"line feed", R"("a\nb")", R"("a\nb")"},
      {"dot", R"("a.b")", R"("a.b")"},
      {"blank", R"("a b")", R"("a b")"},
      {"non-ASCII", R"("café")", R"("café")"},
      {"empty", R"("")", R"("")"},
      {"bare", "plain_key-1", "plain_key-1"},
  };
  for (const auto& k : keys) {
    for (const std::string& source :
         {"[projects." + k.quoted + "]\ntrust_level = \"trusted\"\n", "a." + k.quoted + ".b = 1\n",
          "x = { " + k.quoted + " = 1 }\n", "[[list]]\n" + k.quoted + " = true\n"}) {
      SCOPED_TRACE(k.name + ": " + source);
      auto text = reencoded(source);
      ASSERT_TRUE(text) << text.error().text();
      EXPECT_NE(text->find(k.want), std::string::npos) << *text;
      toml::table want = toml::parse(source);
      toml::table got;
      ASSERT_NO_THROW(got = toml::parse(*text)) << *text;
      EXPECT_EQ(got, want) << *text;
    }
  }
}

std::string formattedByToml(const std::string& source) {
  std::ostringstream out;
  out << toml::toml_formatter(toml::parse(source), toml::format_flags::allow_unicode_strings);
  std::string text = out.str();
  return text.empty() ? text : text + "\n";
}

// For keys toml++ prints right, the output is byte for byte what toml++ wrote: existing
// config files keep their look.
TEST(TomlKeys, LayoutIsTomlPlusPlus) {
  const std::string sources[] = {
      testing::codexConfig,
      "short = [1, 2, 3]\nlong = [\"" + std::string(60, 'a') + "\", \"" + std::string(60, 'b') +
          "\"]\nnested = [[1, 2], [3.5, -4.25], []]\nneg = [-12345, 0, 7]\n",
      "[a.b.c]\nx = 1\n[a.d]\n[[e]]\nf = 1\n[[e]]\ng = { h = [1, { i = 2 }] }\n",
      "when = 1979-05-27T07:32:00Z\nday = 1979-05-27\nat = 07:32:00\nf = [inf, -inf, nan, 1e300]\n",
      "[[t]]\n[[t]]\nq = 1\n[t2]\n[t2.sub]\n",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    auto text = reencoded(source);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, formattedByToml(source));
  }
}

// toml++'s own width estimate has no defined value for these floats; a short array of them is
// written on one line, as any short array is.
TEST(TomlLayout, ShortArraysOfTinyOrNonFiniteFloatsStayOnOneLine) {
  for (const std::string source :
       {"f = [nan, inf, -inf]\n", "f = [-1e-300]\n", "f = [1e-08, 0.05, -0.5]\n"}) {
    SCOPED_TRACE(source);
    auto text = reencoded(source);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_TRUE(text->starts_with("f = [ ")) << *text;
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1) << *text;
  }
}

TEST(TomlNesting, RefusedBeforeParsing) {
  auto dotted = [](std::size_t segments) {
    std::string key = "k";
    for (std::size_t i = 1; i < segments; ++i) key += ".k";
    return key;
  };
  auto floats = [](int n) {
    std::string list = "0.5";
    for (int i = 1; i < n; ++i) list += ", " + std::to_string(i) + ".5";
    return list;
  };
  const std::string limit = "toml: nesting deeper than 256 levels";
  struct {
    std::string name;
    std::string source;
    std::string wantError;  // empty: accepted
  } cases[] = {
      {"dotted key at the limit", dotted(256) + " = 1\n", ""},
      {"dotted key past it", dotted(257) + " = 1\n", limit},
      {"50,000 dotted segments", dotted(50000) + " = 1\n", limit},
      {"50,000 header segments", "[" + dotted(50000) + "]\n", limit},
      {"array of tables header", "[[" + dotted(50000) + "]]\n", limit},
      {"header plus key", "[" + dotted(200) + "]\n" + dotted(57) + " = 1\n", limit},
      {"inside inline tables", "a = { " + dotted(200) + " = { " + dotted(56) + " = 1 } }\n", limit},
      {"quoted segments count", dotted(200) + ".\"q\"." + dotted(56) + " = 1\n", limit},
      {"dots inside strings do not count",
       "a = \"" + dotted(50000) + "\"\nb = '" + dotted(300) + "'\nc = \"\"\"\n[" + dotted(300) +
           "]\n\"\"\"\n",
       ""},
      {"dots in comments and floats do not count",
       "# " + dotted(400) + "\nf = [" + floats(300) + "]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseDocument(c.source, true, tool::codex);
    if (c.wantError.empty()) {
      EXPECT_TRUE(doc) << doc.error().text();
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().text(), c.wantError);
    }
  }
}

// A credential where toml++ finds the fault: the error says where and what kind, nothing more.
TEST(TomlErrors, NeverQuoteTheFile) {
  const std::string secret = "sk-SECRET";
  const std::string sources[] = {
      "key = " + secret + "\n",
      "key = \"" + secret + "\\q\"\n",
      "key = 12" + secret + "\n",
      "[model_providers.q]\nhttp_headers = { Authorization = \"Bearer " + secret + "\" x }\n",
      "when = 1979-05-2" + secret + "\n",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    auto doc = parseDocument(source, true, tool::codex);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().text().starts_with("toml: line ")) << doc.error().text();
    EXPECT_EQ(doc.error().text().find("SECRET"), std::string::npos) << doc.error().text();
    EXPECT_EQ(doc.error().text().find("sk-"), std::string::npos) << doc.error().text();
  }
}

// A header or key cut off by a line break fails one of toml++'s internal asserts, which are on
// wherever NDEBUG is not set unless the build turns them off (host/settings/CMakeLists.txt).
// Every build must refuse these files as the release does, naming the line.
TEST(TomlErrors, KeyCutOffByALineBreakIsAParseError) {
  const std::string sources[] = {"[\ne1", "[\n", "[[\ne", "[ \ne]", "a = 1\n[\nb = 2\n"};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    auto doc = parseDocument(source, true, tool::codex);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().text().starts_with("toml: line ")) << doc.error().text();
    EXPECT_NE(doc.error().text().find("expected bare key starting character"), std::string::npos)
        << doc.error().text();
  }
}

// toml++ 3.3 cannot tell whether U+00A1 to U+0499 or U+FBC6 to U+FEFE are white space (its
// answer is undefined); they reach it only as escapes, and only where TOML allows them.
TEST(TomlCharacters, BeyondAsciiOnlyInStringsAndComments) {
  struct {
    std::string name;
    std::string source;
    std::string want;  // the value of a
  } accepted[] = {
      {"basic string", "a = \"caf\u00e9 \u0416 \uFEFC \U0001F600\"\n",
       "caf\u00e9 \u0416 \uFEFC \U0001F600"},
      {"after a line-ending backslash", "a = \"\"\"x\\\n  \u00e9\"\"\"\n", "x\u00e9"},
      {"after an escaped backslash", "a = \"\\\\\u00e9\"\n", "\\\u00e9"},
      {"literal strings", "a = '\u00e9'\nb = '''\u00e9\n'''\n", "\u00e9"},
      {"in a quoted key and a comment", "\"caf\u00e9\" = 1 # \u00e9\na = \"\u00e9\"\n", "\u00e9"},
      {"an escape as written", "a = \"\\u00e9\"\n", "\u00e9"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    auto table = decodeTomlDocument(c.source);
    ASSERT_TRUE(table) << table.error().text();
    EXPECT_EQ((*table)["a"].value_or(std::string()), c.want);
  }
  struct {
    std::string name;
    std::string source;
    std::string text;
  } refused[] = {
      {"after a value", "a = 1\u00e9\n",
       "toml: line 1, column 6: a character beyond ASCII outside a string or comment"},
      {"as a bare key", "x = 1\n\u00e9 = 1\n",
       "toml: line 2, column 1: a character beyond ASCII outside a string or comment"},
      {"after a string", "a = \"\u00e9\"\u00e9\n",
       "toml: line 1, column 8: a character beyond ASCII outside a string or comment"},
      {"escaped", "a = \"\"\"\n\\\u00e9\"\"\"\n",
       "toml: line 2, column 2: an escape of a character beyond ASCII"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto table = decodeTomlDocument(c.source);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().text(), c.text);
  }
}

}  // namespace
}  // namespace quorvex::settings
