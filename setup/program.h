// Running one program to its end for the launcher: the unpacking tool and the host tool.
#pragma once

#include <string>
#include <vector>

#include "host/common/error.h"

namespace quorvex::setup {

// Starts executable with arguments in directory, its input empty and its output and error on the
// output descriptor, and waits for it. A status other than 0 fails with
// "Setup stopped (exit N)."; a launch failure with the system's text.
result<> runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                    int output, const std::string& directory);

}  // namespace quorvex::setup
