// Path helpers shared inside the settings library.
#pragma once

#include <filesystem>
#include <string>

#include "host/common/error.h"

namespace quorvex::settings {

// The path made absolute against the working directory and cleaned lexically ("." and ".."
// resolved, no trailing separator), as every check and comparison here sees it.
result<std::filesystem::path> absolutePath(const std::string& path);

// <home>/.quorvex/backup, where every applied change keeps its backup directory.
result<std::filesystem::path> backupRoot(const std::string& home);

// Creates dir and its missing ancestors with mode 0700; existing directories are kept as they are.
result<> makeDirectories(const std::filesystem::path& dir);

}  // namespace quorvex::settings
