// The two coding tools whose settings the host edits, and their reading from the text that
// profiles and backup records carry.
#pragma once

#include <optional>
#include <string_view>

namespace quorvex::settings {

enum class tool { codex, claudeCode };

// "codex" or "claude-code", exactly; any other text is no tool.
std::optional<tool> parseTool(std::string_view text);

}  // namespace quorvex::settings
