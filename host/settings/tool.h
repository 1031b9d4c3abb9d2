// The two coding tools whose settings the host edits, and their one conversion to and from the
// text that profiles and backup records carry.
#pragma once

#include <optional>
#include <string_view>

namespace quorvex::settings {

enum class tool { codex, claudeCode };

// "codex" or "claude-code", exactly; any other text is no tool.
std::optional<tool> parseTool(std::string_view text);

// The tool's text as profiles and records carry it.
std::string_view toolName(tool t);

}  // namespace quorvex::settings
