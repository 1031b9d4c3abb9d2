/*
 * Maps a tool's text name to its enum value by whole, case-sensitive comparison.
 */
#include "host/settings/tool.h"

namespace quorvex::settings {

std::optional<tool> parseTool(std::string_view text) {
  if (text == "codex") return tool::codex;
  if (text == "claude-code") return tool::claudeCode;
  return std::nullopt;
}

}  // namespace quorvex::settings
