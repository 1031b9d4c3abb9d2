// Runs a program with arguments (never through a shell) and captures its output and exit status.
#pragma once

#include <string>
#include <string_view>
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

// The file that run() starts for a program name: the name itself when it holds a slash, else the
// first executable regular file of that name in a $PATH directory (an empty entry meaning the
// current directory), like Go's exec.LookPath. Fails with
// `exec: "<name>": executable file not found in $PATH`.
result<std::string> lookPath(std::string_view name);

// Starts argv[0] (resolved by lookPath) with argv, the caller's environment and working
// directory. Standard input is the options' input, or the null device when it is empty; standard
// output and error are captured whole, read concurrently so that neither pipe can fill up and
// stall the program. The child starts with no blocked signals and SIGPIPE at its default, and
// inherits no descriptor but the three standard ones (on glibc 2.34+ and macOS; elsewhere only
// close-on-exec keeps other descriptors out).
// Fails only when the program cannot be started; a non-zero exit is reported in the outcome.
result<outcome> run(const std::vector<std::string>& argv, const runOptions& options = {});

// run() that also turns a non-zero exit status into an error naming the program and status:
// "<program> exited with status N", followed by ": " and the trimmed standard error if any.
// Answers the standard output.
result<std::string> output(const std::vector<std::string>& argv, const runOptions& options = {});

}  // namespace quorvex::process
