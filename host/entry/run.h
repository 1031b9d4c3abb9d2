// The entry of quorvex: flags, banner, home, and the hand-over to the chosen mode.
#pragma once

#include <string>
#include <vector>

#include "host/common/error.h"
#include "host/entry/options.h"
#include "host/entry/terminal.h"

namespace quorvex::entry {

inline constexpr const char* bannerPrefix = "QUORVEX Host Tool v";

// Parses the arguments (program name excluded), runs, and returns the process exit status:
// 2 for a bad command line, 1 after printing "QUORVEX: <message>" for a failure, else 0.
int main(const std::vector<std::string>& args, terminal& term);

// Everything after flag parsing: banner, home, mode selection and the mode itself.
result<> run(options o, terminal& term);

// The flag defaults of this process: the user's home directory and the default server.
options defaultOptions();

// The home made absolute with every symbolic link resolved; fails with the system's error.
result<std::string> resolveHome(const std::string& home);

}  // namespace quorvex::entry
