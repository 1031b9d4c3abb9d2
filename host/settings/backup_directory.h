// Naming and creating the backup directory of one apply.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "host/common/error.h"

namespace quorvex::settings {

using backupTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The UTC time in 26 characters, so that name order is time order: 20251014T093015.123456789Z.
std::string backupName(backupTime when);

// Creates <home>/.quorvex/backup/<name of when> with mode 0700, after safePath. Two applies
// within one tick of a coarse clock would otherwise share a directory, and the second would
// overwrite the first one's original: the directory is created exclusively, one nanosecond
// later on a clash.
result<std::filesystem::path> createBackupDirectory(const std::string& home, backupTime when);

}  // namespace quorvex::settings
