// What differs between the platforms the launcher runs on: its platform key, where the host
// tool's automatic startup is recorded, and where the packaged archives are.
#pragma once

#include <optional>
#include <string>

namespace quorvex::setup {

// "darwin-arm64", "darwin-amd64", "linux-amd64" or "linux-arm64": the system and the
// architecture this launcher was built for. The last part names the installed host tool.
std::string platformKey();

// The file that records automatic startup for a home: the launch agent's property list, or the
// systemd user unit.
std::string agentDefinitionPath(const std::string& home);

// The resources folder of the launcher whose executable is given: Contents/Resources of the app
// bundle on macOS, "resources" beside the executable on Linux. None when it does not exist.
std::optional<std::string> resourcesFolder(const std::string& executable);

}  // namespace quorvex::setup
