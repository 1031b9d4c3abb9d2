// The checks and the copy of the host tool that installation makes before the job is touched.
#pragma once

#include <string>

#include "host/common/error.h"

namespace quorvex::autostart {

inline constexpr const char* notOwnHome = "Automatic startup requires this user's home directory.";

// Refuses a home other than systemHome (the user's home as the system tells it), compared with
// their symbolic links resolved. An isolated test home therefore installs nothing.
result<> checkOwnHome(const std::string& home, const std::string& systemHome);

// <home>/.quorvex/tools/automatic-<version>-<architecture>
std::string privateExecutablePath(const std::string& home);

// Copies the executable (links already resolved) to its private path with mode 0700 and answers
// that path. Each version and architecture has a file of its own; older ones stay.
result<std::string> writePrivateExecutable(const std::string& home, const std::string& executable);

}  // namespace quorvex::autostart
