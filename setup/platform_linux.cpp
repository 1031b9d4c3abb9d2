/*
 * Answers the launcher's platform questions for Linux: the key comes from the build's
 * architecture, the two paths from the home folder and the executable's place.
 */
#include <filesystem>

#include "host/common/build_settings.h"
#include "setup/platform.h"

namespace quorvex::setup {

namespace fs = std::filesystem;

std::string platformKey() { return std::string("linux-") + build::architecture; }

std::string agentDefinitionPath(const std::string& home) {
  return (fs::path(home) / ".config/systemd/user/app.quorvex.console.service").string();
}

std::optional<std::string> resourcesFolder(const std::string& executable) {
  fs::path folder = fs::path(executable).parent_path() / "resources";
  std::error_code ec;
  // With ec given, a failed lookup returns false instead of throwing, so it counts as no folder.
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder.string();
}

}  // namespace quorvex::setup
