#include "host/settings/document.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "host/settings/files.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using testing::tempHome;
using testing::writeText;

TEST(Digest, IsLowerCaseSHA256) {
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct readCase {
  std::string name;
  std::string tool;
  std::optional<std::string> content;  // none: no file
  std::string wantError;               // empty: success
  bool wantExists = true;
  bool wantEmpty = true;  // the tree encodes like an empty one
};

class ReadDocumentTest : public ::testing::TestWithParam<readCase> {};

TEST_P(ReadDocumentTest, Reads) {
  tempHome home;
  const readCase& c = GetParam();
  std::string path = home.at("settings");
  if (c.content) writeText(path, *c.content);
  auto doc = readDocument(path, *parseTool(c.tool));
  if (!c.wantError.empty()) {
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text().substr(0, c.wantError.size()), c.wantError);
    return;
  }
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->exists, c.wantExists);
  EXPECT_EQ(doc->raw, c.content.value_or(""));
  auto encoded = encodeDocument(doc->tree);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded == encodeDocument(settings::tree(*parseTool(c.tool))).value(), c.wantEmpty);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDocumentTest,
    ::testing::Values(
        readCase{"MissingJSON", "claude-code", std::nullopt, "", false},
        readCase{"MissingTOML", "codex", std::nullopt, "", false},
        readCase{"LineFeedOnly", "claude-code", "\n", ""},
        readCase{"BlanksOnlyTOML", "codex", " \n\t\n", ""},
        readCase{"Object", "claude-code", R"({"a": 1})", "", true, false},
        readCase{"OtherToolIsJSON", "gemini", R"({"a": 1})", "", true, false},
        readCase{"TwoObjects", "claude-code", "{} {}", "trailing JSON"},
        readCase{"Null", "claude-code", "null", "configuration must be an object"},
        readCase{"NullThenMore", "claude-code", "null {}", "trailing JSON"},
        readCase{"Array", "claude-code", "[1, 2]",
                 "json: cannot unmarshal array into configuration object"},
        readCase{"ArrayThenMore", "claude-code", "[] {}",
                 "json: cannot unmarshal array into configuration object"},
        readCase{"Text", "claude-code", "\"x\"",
                 "json: cannot unmarshal string into configuration object"},
        readCase{"MalformedJSON", "claude-code", R"({"a": )", "invalid JSON at offset"},
        readCase{"InvalidUTF8", "claude-code", "{\"a\": \"caf\xE9\"}", "invalid JSON at offset"},
        readCase{"LoneSurrogate", "claude-code", R"({"a": "\ud800"})", "invalid JSON at offset"},
        readCase{"MalformedTOML", "codex", "model = \n", "toml: line 1"},
        readCase{"DuplicateTOMLKey", "codex", "a = 1\na = 2\n", "toml: line 2"},
        readCase{"TOML", "codex", "a = 1\n", "", true, false}),
    [](const auto& info) { return info.param.name; });

TEST(ReadDocument, RefusesASymbolicLinkOnThePath) {
  tempHome home;
  writeText(home.at("real/settings.json"), "{}");
  std::filesystem::create_directory_symlink(home.at("real"), home.at(".claude"));
  auto doc = readDocument(home.at(".claude/settings.json"), tool::claudeCode);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "refusing symlink: " + home.at(".claude"));
}

TEST(EncodeDocument, JSONKeepsNumbersAndEscapes) {
  tempHome home;
  writeText(home.at("s.json"), R"({"z": 1.50, "a": "<&>", "big": 1e400, "n": -0})");
  auto doc = readDocument(home.at("s.json"), tool::claudeCode);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(encodeDocument(doc->tree).value(),
            "{\n  \"a\": \"\\u003c\\u0026\\u003e\",\n  \"big\": 1e400,\n  \"n\": -0,\n"
            "  \"z\": 1.50\n}\n");
}

TEST(EncodeDocument, EmptyTrees) {
  EXPECT_EQ(encodeDocument(settings::tree(tool::claudeCode)).value(), "{}\n");
  EXPECT_EQ(encodeDocument(settings::tree(tool::codex)).value(), "");
}

// toml++ must read our output back to the very table it came from, dates and all.
TEST(EncodeDocument, TOMLReadsBackEqual) {
  tempHome home;
  writeText(home.at("config.toml"), testing::codexConfig);
  auto doc = readDocument(home.at("config.toml"), tool::codex);
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_TRUE(setPath(doc->tree, {"model_providers", "quorvex", "http_headers", "Authorization"},
                      "Bearer k", false));
  auto text = encodeDocument(doc->tree);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("#"), std::string::npos) << "comments are not kept";
  EXPECT_NE(text->find("reviewed = 2025-10-14\n"), std::string::npos) << *text;
  EXPECT_LT(text->find("retries = 3"), text->find("[model_providers.azure]"));
  EXPECT_LT(text->find("[model_providers.azure]"), text->find("[model_providers.openai]"));
  auto original = toml::parse(testing::codexConfig);
  auto reread = toml::parse(*text);
  original["model_providers"].as_table()->insert(
      "quorvex", toml::table{{"http_headers", toml::table{{"Authorization", "Bearer k"}}}});
  EXPECT_EQ(reread, original) << *text;
}

keyPath keys(std::size_t n) { return keyPath(n, "k"); }

// A backup record may name any path; each key is a level of the file that the reader must take
// again, and of the tree that the host walks recursively.
TEST(SetPath, RefusesAPathLongerThanTheReaderNests) {
  struct {
    tool format;
    std::size_t longest;
  } formats[] = {{tool::claudeCode, json::maxDepth}, {tool::codex, 256}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.longest);
    settings::tree t(f.format);
    ASSERT_TRUE(setPath(t, keys(f.longest), "v", false));
    auto text = encodeDocument(t);
    ASSERT_TRUE(text) << text.error().text();
    auto again = parseDocument(*text, true, f.format);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->tree.lookup(keys(f.longest)), json::value("v"));
    for (bool remove : {false, true}) {
      for (std::size_t n : {f.longest + 1, std::size_t{200000}}) {
        auto refused = setPath(t, keys(n), "v", remove);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  "configuration key path is longer than " + std::to_string(f.longest) + " keys");
      }
    }
  }
}

// A value nested deep at a long path: JSON that the reader would refuse is not written.
TEST(EncodeDocument, RefusesJSONNestedBeyondTheReader) {
  json::value deep = json::array{};
  for (std::size_t level = 1; level < json::maxDepth - 2; ++level) deep = json::array{deep};
  ASSERT_EQ(nesting(deep), json::maxDepth - 2);
  auto encodedAt = [&deep](std::size_t n) {
    settings::tree t(tool::claudeCode);
    EXPECT_TRUE(setPath(t, keys(n), deep, false));
    return encodeDocument(t);
  };
  auto text = encodedAt(2);  // the root, one object, then the arrays: the reader's limit
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_TRUE(parseDocument(*text, true, tool::claudeCode));

  auto refused = encodedAt(3);  // one level more
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "json: the settings would not read back as written; nothing was changed");
}

struct setCase {
  std::string name;
  std::string tool;
  std::string content;
  keyPath path;
  std::optional<json::value> value;  // none: remove
  std::string want;                  // the encoded document, or the error
  bool wantError = false;
};

class SetPathTest : public ::testing::TestWithParam<setCase> {};

TEST_P(SetPathTest, Edits) {
  tempHome home;
  const setCase& c = GetParam();
  writeText(home.at("f"), c.content);
  auto doc = readDocument(home.at("f"), *parseTool(c.tool));
  ASSERT_TRUE(doc) << doc.error().text();
  auto ok = setPath(doc->tree, c.path, c.value.value_or(json::value()), !c.value);
  if (c.wantError) {
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().text(), c.want);
    return;
  }
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(encodeDocument(doc->tree).value(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetPathTest,
    ::testing::Values(
        setCase{
            "EmptyPathChangesNothing", "claude-code", R"({"a":1})", {}, "x", "{\n  \"a\": 1\n}\n"},
        setCase{"SetsNested",
                "claude-code",
                "{}",
                {"env", "X"},
                "v",
                "{\n  \"env\": {\n    \"X\": \"v\"\n  }\n}\n"},
        setCase{"ReplacesAnyValue",
                "claude-code",
                R"({"env":{"X":[1]}})",
                {"env", "X"},
                true,
                "{\n  \"env\": {\n    \"X\": true\n  }\n}\n"},
        setCase{"RemoveCreatesTables",
                "claude-code",
                "{}",
                {"env", "X"},
                std::nullopt,
                "{\n  \"env\": {}\n}\n"},
        setCase{"RemovesKey",
                "claude-code",
                R"({"env":{"X":1,"Y":2}})",
                {"env", "X"},
                std::nullopt,
                "{\n  \"env\": {\n    \"Y\": 2\n  }\n}\n"},
        setCase{"TextOnTheWay",
                "claude-code",
                R"({"env":"x"})",
                {"env", "X"},
                "v",
                "configuration field env is not a table/object",
                true},
        setCase{"ArrayOnTheWay",
                "claude-code",
                R"({"env":[]})",
                {"env", "X"},
                std::nullopt,
                "configuration field env is not a table/object",
                true},
        setCase{"TOMLSetsNested", "codex", "a = 1\n", {"p", "q"}, "v", "a = 1\n\n[p]\nq = \"v\"\n"},
        setCase{
            "TOMLKeepsIntegerAndFloat",
            "codex",
            "",
            {"t"},
            json::parse(R"({"i": 3, "f": 1.50, "g": 2.0})", {.mode = json::numbers::exact})->value,
            "[t]\nf = 1.5\ng = 2.0\ni = 3\n"},
        setCase{"TOMLRemoves", "codex", "a = 1\nb = 2\n", {"a"}, std::nullopt, "b = 2\n"},
        setCase{"TOMLTextOnTheWay",
                "codex",
                "model_providers = \"x\"\n",
                {"model_providers", "quorvex"},
                "v",
                "configuration field model_providers is not a table/object",
                true},
        setCase{"TOMLArrayOfTablesOnTheWay",
                "codex",
                "[[p]]\na = 1\n",
                {"p", "q"},
                "v",
                "configuration field p is not a table/object",
                true},
        setCase{"TOMLNullRefused",
                "codex",
                "",
                {"a", "b"},
                json::value(),
                "a.b: null has no TOML form",
                true}),
    [](const auto& info) { return info.param.name; });

TEST(Lookup, GivesTOMLValuesInJSONForm) {
  tempHome home;
  writeText(home.at("config.toml"), testing::codexConfig);
  auto doc = readDocument(home.at("config.toml"), tool::codex);
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::write(doc->tree.lookup({"reviewed"}).value()), "\"2025-10-14\"");
  EXPECT_EQ(json::write(doc->tree.lookup({"ratio"}).value()), "1.5");
  EXPECT_EQ(json::write(doc->tree.lookup({"retries"}).value()), "3");
  EXPECT_EQ(json::write(doc->tree.lookup({"model_providers", "azure", "query_params"}).value()),
            R"({"api-version":"2025-04-01-preview"})");
  EXPECT_FALSE(doc->tree.lookup({"model", "x"}));
  EXPECT_FALSE(doc->tree.lookup({"absent"}));
}

struct equivalentCase {
  std::string name, a, b;
  bool want;
};

class EquivalentTest : public ::testing::TestWithParam<equivalentCase> {};

TEST_P(EquivalentTest, ComparesCompactJSON) {
  auto a = json::parse(GetParam().a, {.mode = json::numbers::exact});
  auto b = json::parse(GetParam().b, {.mode = json::numbers::exact});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(equivalent(a->value, b->value), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, EquivalentTest,
                         ::testing::Values(equivalentCase{"Order", R"({"a":1,"b":2})",
                                                          R"({"b":2,"a":1})", true},
                                           equivalentCase{"NumberText", "1", "1.0", false},
                                           equivalentCase{"Same", "\"x\"", "\"x\"", true},
                                           equivalentCase{"Types", "\"1\"", "1", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvex::settings
