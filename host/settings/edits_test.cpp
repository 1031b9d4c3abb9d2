#include "host/settings/edits.h"

#include <gtest/gtest.h>

#include "host/settings/document.h"
#include "host/settings/files.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::settings {
namespace {

using testing::tempHome;
using testing::writeText;

std::string text(const json::value& v) { return json::write(v); }

// The plan's After bytes read back as a tree, for looking at single keys.
settings::tree afterTree(const tempHome& home, const Plan& plan, const std::string& tool) {
  writeText(home.at("after"), plan.After);
  return std::move(readDocument(home.at("after"), *parseTool(tool)).value().tree);
}

TEST(Prepare, ClaudeApiKeyReplacesTheToken) {
  tempHome home;
  writeText(home.at(".claude/settings.json"), testing::claudeSettings);
  auto plan = prepare(home.path(), testing::claudeRoute());
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->Path, home.at(".claude/settings.json"));
  EXPECT_EQ(plan->Before, testing::claudeSettings);
  EXPECT_TRUE(plan->Exists);
  const Transaction& tx = plan->Tx;
  EXPECT_EQ(tx.Version, 1);
  EXPECT_EQ(tx.Target, ".claude/settings.json");
  EXPECT_EQ(tx.CLI, "claude-code");
  EXPECT_EQ(tx.ProfileID, "daily");
  EXPECT_TRUE(tx.OriginalExists);
  EXPECT_EQ(tx.OriginalHash, digest(testing::claudeSettings));
  EXPECT_EQ(tx.AfterHash, digest(plan->After));
  EXPECT_FALSE(tx.Runtime);
  ASSERT_EQ(tx.Changes.size(), 4u);
  EXPECT_EQ(joinPath(tx.Changes[1].Path), "env.ANTHROPIC_MODEL");
  EXPECT_EQ(text(tx.Changes[1].Before), "\"claude-opus-4\"");
  EXPECT_EQ(joinPath(tx.Changes[2].Path), "env.ANTHROPIC_API_KEY");
  EXPECT_FALSE(tx.Changes[2].Exists);
  EXPECT_TRUE(tx.Changes[2].Before.isNull());
  const Change& removal = tx.Changes[3];
  EXPECT_EQ(joinPath(removal.Path), "env.ANTHROPIC_AUTH_TOKEN");
  EXPECT_TRUE(removal.Exists);
  EXPECT_EQ(text(removal.Before), "\"old-token\"");
  EXPECT_FALSE(removal.After);

  auto after = afterTree(home, *plan, "claude-code");
  EXPECT_EQ(text(after.lookup({"env", "ANTHROPIC_API_KEY"}).value()), "\"sk-ant-test-1234\"");
  EXPECT_FALSE(after.lookup({"env", "ANTHROPIC_AUTH_TOKEN"}));
  EXPECT_EQ(text(after.lookup({"env", "BASH_DEFAULT_TIMEOUT_MS"}).value()), "\"60000\"");
  EXPECT_EQ(text(after.lookup({"permissions", "deny"}).value()),
            R"j(["Read(./.env)","Read(./secrets/**)"])j");
  EXPECT_NE(plan->After.find("\"temperature\": 1.50\n"), std::string::npos);
  EXPECT_NE(plan->After.find("echo \\u003cok\\u003e"), std::string::npos);
}

TEST(Prepare, ClaudeOnAMissingFile) {
  tempHome home;
  Profile route = testing::claudeRoute();
  route.Auth = "bearer";
  auto plan = prepare(home.path(), route);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_FALSE(plan->Exists);
  EXPECT_FALSE(plan->Tx.OriginalExists);
  EXPECT_EQ(plan->Before, "");
  EXPECT_EQ(plan->Tx.OriginalHash, digest(""));
  EXPECT_EQ(plan->After,
            "{\n  \"env\": {\n"
            "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-ant-test-1234\",\n"
            "    \"ANTHROPIC_BASE_URL\": \"https://api.example.com/anthropic\",\n"
            "    \"ANTHROPIC_MODEL\": \"claude-sonnet-4-5\"\n  }\n}\n");
  EXPECT_FALSE(std::filesystem::exists(home.at(".claude")));
}

TEST(Prepare, CodexKeepsOtherProvidersAndRecordsFormerValues) {
  tempHome home;
  writeText(home.at(".codex/config.toml"), testing::codexConfig);
  auto plan = prepare(home.path(), testing::codexRoute());
  ASSERT_TRUE(plan) << plan.error().text();
  const auto& changes = plan->Tx.Changes;
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(plan->Tx.Target, ".codex/config.toml");
  EXPECT_EQ(text(changes[0].Before), "\"o3\"");
  EXPECT_EQ(text(changes[1].Before), "\"openai\"");
  EXPECT_EQ(joinPath(changes[2].Path), "model_providers.quorvex");
  EXPECT_FALSE(changes[2].Exists);
  EXPECT_EQ(text(changes[2].After.value()),
            R"({"base_url":"https://llm.example.net/v1","http_headers":{"Authorization":)"
            R"("Bearer sk-live-abcdef"},"name":"Codex Relay","requires_openai_auth":false,)"
            R"("wire_api":"responses"})");
  auto after = afterTree(home, *plan, "codex");
  EXPECT_EQ(text(after.lookup({"model"}).value()), "\"gpt-5-codex\"");
  EXPECT_EQ(text(after.lookup({"model_provider"}).value()), "\"quorvex\"");
  EXPECT_EQ(text(after.lookup({"model_providers", "openai", "name"}).value()), "\"OpenAI\"");
  EXPECT_EQ(text(after.lookup({"profiles", "deep", "tools", "web_search"}).value()), "true");
  EXPECT_EQ(text(after.lookup({"reviewed"}).value()), "\"2025-10-14\"");
  EXPECT_NE(plan->After.find("reviewed = 2025-10-14\n"), std::string::npos);
}

TEST(Prepare, ReplacesAFormerQuorvexProviderWhole) {
  tempHome home;
  writeText(home.at(".codex/config.toml"),
            "[model_providers.quorvex]\nname = \"old\"\nextra = 1\n");
  auto plan = prepare(home.path(), testing::codexRoute());
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->Tx.Changes[2].Exists);
  EXPECT_EQ(text(plan->Tx.Changes[2].Before), R"({"extra":1,"name":"old"})");
  EXPECT_EQ(plan->After.find("extra"), std::string::npos);
}

struct refusalCase {
  std::string name;
  std::string file;     // ".codex/config.toml" or ".claude/settings.json"
  std::string content;  // of that file
  Profile route;
  std::string want;
};

class PrepareRefusalTest : public ::testing::TestWithParam<refusalCase> {};

TEST_P(PrepareRefusalTest, FailsAndWritesNothing) {
  tempHome home;
  const refusalCase& c = GetParam();
  writeText(home.at(c.file), c.content);
  auto plan = prepare(home.path(), c.route);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), c.want);
  EXPECT_EQ(testing::readText(home.at(c.file)), c.content);
}

Profile withName(Profile p, std::string name) {
  p.Name = std::move(name);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareRefusalTest,
    ::testing::Values(
        refusalCase{"ProvidersText", ".codex/config.toml", "model_providers = \"x\"\n",
                    testing::codexRoute(),
                    "configuration field model_providers is not a table/object"},
        refusalCase{"EnvText", ".claude/settings.json", R"({"env": "x"})", testing::claudeRoute(),
                    "configuration field env is not a table/object"},
        refusalCase{"InvalidRoute", ".claude/settings.json", "{}",
                    withName(testing::claudeRoute(), ""), "invalid profile length or id"},
        refusalCase{"ArraySettings", ".claude/settings.json", "[]", testing::claudeRoute(),
                    "json: cannot unmarshal array into configuration object"}),
    [](const auto& info) { return info.param.name; });

struct classicCountCase {
  std::string name;
  Profile route;
  std::string settings;  // of the route's file
  std::size_t want;
};

class ClassicCountTest : public ::testing::TestWithParam<classicCountCase> {};

// The runtime-only keys stay out of a classic change, even where the file already holds them.
TEST_P(ClassicCountTest, FixedNumberOfChanges) {
  tempHome home;
  const classicCountCase& c = GetParam();
  writeText(home.at(std::string(settingsTarget(*parseTool(c.route.Target)))), c.settings);
  auto plan = prepare(home.path(), c.route);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->Tx.Changes.size(), c.want);
  EXPECT_FALSE(plan->Tx.Runtime);
  for (const Change& change : plan->Tx.Changes) {
    EXPECT_NE(joinPath(change.Path), "env.ANTHROPIC_SMALL_FAST_MODEL");
    EXPECT_NE(joinPath(change.Path), "env.ANTHROPIC_REASONING_MODEL");
  }
}

Profile withAuth(Profile p, std::string auth) {
  p.Auth = std::move(auth);
  return p;
}

const std::string bothOptional =
    R"({"env": {"ANTHROPIC_SMALL_FAST_MODEL": "a", "ANTHROPIC_REASONING_MODEL": "b"}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassicCountTest,
    ::testing::Values(classicCountCase{"ApiKeyEmpty", testing::claudeRoute(), "{}", 4},
                      classicCountCase{"ApiKeyOptionalKeys", testing::claudeRoute(), bothOptional,
                                       4},
                      classicCountCase{"BearerOptionalKeys",
                                       withAuth(testing::claudeRoute(), "bearer"), bothOptional, 4},
                      classicCountCase{"Codex", testing::codexRoute(), testing::codexConfig, 3},
                      classicCountCase{"CodexEmpty", testing::codexRoute(), "", 3}),
    [](const auto& info) { return info.param.name; });

Profile runtimeRoute(std::string target, std::string url) {
  Profile p = target == "codex" ? testing::codexRoute() : testing::claudeRoute();
  p.BaseURL = std::move(url);
  p.Auth = "bearer";
  p.Key = "local-token-0123";
  return p;
}

struct runtimeCase {
  std::string name;
  std::string target;
  std::string url;
  bool accepted;
};

class RuntimeURLTest : public ::testing::TestWithParam<runtimeCase> {};

TEST_P(RuntimeURLTest, OnlyTheLocalRelay) {
  tempHome home;
  auto plan =
      prepareRuntimeConnection(home.path(), runtimeRoute(GetParam().target, GetParam().url));
  if (GetParam().accepted) {
    EXPECT_TRUE(plan) << plan.error().text();
    return;
  }
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), "runtime must use the local bridge");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeURLTest,
    ::testing::Values(runtimeCase{"Claude", "claude-code", "http://127.0.0.1:8791", true},
                      runtimeCase{"ClaudeSlash", "claude-code", "http://127.0.0.1:8791/", false},
                      runtimeCase{"ClaudeV1", "claude-code", "http://127.0.0.1:8791/v1", false},
                      runtimeCase{"Localhost", "claude-code", "http://localhost:8791", false},
                      runtimeCase{"NoPort", "claude-code", "http://127.0.0.1", false},
                      runtimeCase{"EmptyPort", "claude-code", "http://127.0.0.1:", false},
                      runtimeCase{"Https", "claude-code", "https://127.0.0.1:8791", false},
                      runtimeCase{"Query", "claude-code", "http://127.0.0.1:8791?x=1", false},
                      runtimeCase{"User", "claude-code", "http://u@127.0.0.1:8791", false},
                      runtimeCase{"Codex", "codex", "http://127.0.0.1:8791/v1", true},
                      runtimeCase{"CodexNoPath", "codex", "http://127.0.0.1:8791", false},
                      runtimeCase{"CodexFragment", "codex", "http://127.0.0.1:8791/v1#f", false}),
    [](const auto& info) { return info.param.name; });

TEST(PrepareRuntime, ValidatesTheRestOfTheRoute) {
  tempHome home;
  Profile p = runtimeRoute("claude-code", "http://127.0.0.1:8791");
  p.Model = "";
  auto plan = prepareRuntimeConnection(home.path(), p);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), "invalid profile length or id");
}

TEST(PrepareRuntime, CodexGetsTheRelayAndTheToken) {
  tempHome home;
  auto plan =
      prepareRuntimeConnection(home.path(), runtimeRoute("codex", "http://127.0.0.1:8791/v1"));
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->Tx.Runtime);
  ASSERT_EQ(plan->Tx.Changes.size(), 3u);
  auto after = afterTree(home, *plan, "codex");
  EXPECT_EQ(text(after.lookup({"model_providers", "quorvex", "base_url"}).value()),
            "\"http://127.0.0.1:8791/v1\"");
  EXPECT_EQ(
      text(after.lookup({"model_providers", "quorvex", "http_headers", "Authorization"}).value()),
      "\"Bearer local-token-0123\"");
  EXPECT_EQ(plan->After.find("local-token-0123"), plan->After.rfind("local-token-0123"));
}

struct countCase {
  std::string name;
  std::string settings;
  std::size_t want;
};

class RuntimeClaudeCountTest : public ::testing::TestWithParam<countCase> {};

TEST_P(RuntimeClaudeCountTest, OptionalKeysOnlyWhenPresent) {
  tempHome home;
  writeText(home.at(".claude/settings.json"), GetParam().settings);
  auto plan =
      prepareRuntimeConnection(home.path(), runtimeRoute("claude-code", "http://127.0.0.1:8791"));
  ASSERT_TRUE(plan) << plan.error().text();
  const auto& changes = plan->Tx.Changes;
  ASSERT_EQ(changes.size(), GetParam().want);
  EXPECT_EQ(joinPath(changes[4].Path), "model");
  EXPECT_EQ(joinPath(changes[7].Path), "env.ANTHROPIC_DEFAULT_OPUS_MODEL");
  EXPECT_EQ(joinPath(changes[8].Path), "env.ANTHROPIC_DEFAULT_OPUS_MODEL_NAME");
  EXPECT_EQ(text(changes[8].After.value()), "\"Daily Sonnet\"");
  EXPECT_EQ(joinPath(changes[13].Path), "env.CLAUDE_CODE_SUBAGENT_MODEL");
  for (std::size_t i = 14; i < changes.size(); ++i) {
    EXPECT_TRUE(changes[i].Exists) << joinPath(changes[i].Path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeClaudeCountTest,
    ::testing::Values(
        countCase{"Neither", R"({"env": {"X": "1"}})", 14}, countCase{"NoEnv", "{}", 14},
        countCase{"SmallFast", R"({"env": {"ANTHROPIC_SMALL_FAST_MODEL": null}})", 15},
        countCase{"Reasoning", R"({"env": {"ANTHROPIC_REASONING_MODEL": 3}})", 15},
        countCase{
            "Both",
            R"({"env": {"ANTHROPIC_SMALL_FAST_MODEL": "a", "ANTHROPIC_REASONING_MODEL": "b"}})",
            16}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvex::settings
