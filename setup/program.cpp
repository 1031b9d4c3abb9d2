/*
 * Puts the executable before its arguments as the first item of argv, waits in process::run and
 * maps the outcome: a launch error is passed on, a nonzero status becomes text, zero succeeds.
 */
#include "setup/program.h"

#include "host/common/process.h"

namespace quorvex::setup {

result<> runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                    int output, const std::string& directory) {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto done = process::run(argv, {}, {.directory = directory, .output = output});
  if (!done) return fail(done.error());
  if (done->exitStatus != 0) {
    return fail("Setup stopped (exit " + std::to_string(done->exitStatus) + ").");
  }
  return {};
}

}  // namespace quorvex::setup
