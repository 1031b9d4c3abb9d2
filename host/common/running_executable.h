// The file of the running program, as the platform tells it.
#pragma once

#include <string>

#include "host/common/error.h"

namespace quorvex {

// The absolute path of the running program's executable with every symbolic link resolved.
result<std::string> runningExecutable();

}  // namespace quorvex
