// current: the name and model of a tool's present configuration under the console's home.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::localconsole {

struct currentConfig {
  std::string name;
  std::string model;
};

// Codex: its model_provider and model, or "Configured" and the model when only that is set.
// Claude Code: "Configured" and env.ANTHROPIC_MODEL. "Not configured" twice otherwise, and
// "Could not read" / "Not read" when the settings file cannot be read.
currentConfig current(const std::string& home, std::string_view tool);

}  // namespace quorvex::localconsole
