// Runs a program with arguments (never through a shell) and captures its output and exit status.
#pragma once

#include <string>
#include <vector>

#include "host/common/error.h"

namespace quorvex::process {

struct outcome {
  int exitStatus = 0;  // 128 + signal number when the program was killed by a signal
  std::string out;
  std::string err;
};

struct runOptions {
  std::string input;  // written to the program's standard input, which is then closed
};

// Fails only when the program cannot be started; a non-zero exit is reported in the outcome.
result<outcome> run(const std::vector<std::string>& argv, const runOptions& options = {});

// run() that also turns a non-zero exit status into an error naming the program and status.
result<std::string> output(const std::vector<std::string>& argv);

}  // namespace quorvex::process
