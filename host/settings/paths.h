// Path helpers shared inside the settings library.
#pragma once

#include <filesystem>
#include <string>

#include "host/common/error.h"

namespace quorvex::settings {

// <home>/.quorvex/backup, where every applied change keeps its backup directory.
result<std::filesystem::path> backupRoot(const std::string& home);

}  // namespace quorvex::settings
