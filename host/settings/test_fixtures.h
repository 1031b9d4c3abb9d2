// Shared fixtures of the settings tests: a throw-away home directory and realistic settings files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/test_files.h"
#include "host/settings/profile.h"

namespace quorvex::settings::testing {

namespace fs = std::filesystem;

using files::testing::modeOf;
using files::testing::readText;
using files::testing::strays;
using files::testing::tempHome;
using files::testing::writeText;

inline Profile claudeRoute() {
  return {.ID = "daily",
          .Name = "Daily Sonnet",
          .Target = "claude-code",
          .Protocol = "anthropic-messages",
          .BaseURL = "https://api.example.com/anthropic",
          .Model = "claude-sonnet-4-5",
          .Auth = "api-key",
          .Key = "sk-ant-test-1234"};
}

inline Profile codexRoute() {
  return {.ID = "codex-1",
          .Name = "Codex Relay",
          .Target = "codex",
          .Protocol = "openai-responses",
          .BaseURL = "https://llm.example.net/v1",
          .Model = "gpt-5-codex",
          .Auth = "bearer",
          .Key = "sk-live-abcdef"};
}

// A Claude Code settings file as users have them: permissions, hooks, env, an exact number.
inline const std::string claudeSettings = R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "permissions": {
    "allow": ["Bash(npm run lint)", "Read(~/.zshrc)"],
    "deny": ["Read(./.env)", "Read(./secrets/**)"]
  },
  "hooks": {
    "PostToolUse": [
      {"matcher": "Edit|Write", "hooks": [{"type": "command", "command": "prettier --write \"$FILE\" && echo <ok>"}]}
    ]
  },
  "env": {
    "ANTHROPIC_AUTH_TOKEN": "old-token",
    "ANTHROPIC_MODEL": "claude-opus-4",
    "BASH_DEFAULT_TIMEOUT_MS": "60000"
  },
  "cleanupPeriodDays": 30,
  "temperature": 1.50,
  "includeCoAuthoredBy": false
}
)json";

// A Codex config.toml with comments, providers, profiles, nested and inline tables, an array
// of tables and a date.
inline const std::string codexConfig = R"toml(# Codex configuration
model = "o3"  # the default model
model_provider = "openai"
approval_policy = "on-request"
reviewed = 2025-10-14
retries = 3
ratio = 1.50

[model_providers.openai]
name = "OpenAI"
base_url = "https://api.openai.com/v1"
wire_api = "responses"

[model_providers.azure]
name = "Azure"
base_url = "https://example.openai.azure.com/openai"
env_key = "AZURE_OPENAI_API_KEY"
query_params = { api-version = "2025-04-01-preview" }

[profiles.fast]
model = "gpt-5-mini"
model_reasoning_effort = "low"

[profiles.deep.tools]
web_search = true

[shell_environment_policy]
inherit = "core"
exclude = ["AWS_*", "AZURE_*"]

[[mcp_servers_list]]
name = "docs"
command = "npx"
args = ["-y", "docs-server"]

[[mcp_servers_list]]
name = "git"
command = "uvx"
)toml";

}  // namespace quorvex::settings::testing

namespace quorvex::settings::testing {

inline std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace quorvex::settings::testing
