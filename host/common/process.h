// Runs programs with arguments (never through a shell): to completion with their output
// captured, or as a long-lived child that is written to and read from while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"

namespace quorvex::process {

// How long a program asked to end (SIGTERM) has to do so before it is killed (SIGKILL). Passed
// through clock::scaled where the wait starts.
constexpr clock::duration terminateGrace = std::chrono::seconds(2);

struct outcome {
  int exitStatus = 0;  // 128 + signal number when the program was killed by a signal
  std::string out;
  std::string err;
};

struct runOptions {
  std::string input;  // written to the program's standard input, which is then closed
};

// Where a program runs and where its output goes, when not as its starter does.
struct placement {
  // The program's working directory; empty: the caller's. A relative program path names a file
  // from the caller's directory all the same.
  std::string directory;
  // When not negative, the program's standard output and error both go to this descriptor (a log
  // file) instead of being captured; out and err then stay empty.
  int output = -1;
};

// The file that run() starts for a program name: the name itself when it holds a slash, else the
// first executable regular file of that name in a $PATH directory (an empty entry meaning the
// current directory), like Go's exec.LookPath. Fails with
// `exec: "<name>": executable file not found in $PATH`.
result<std::string> lookPath(std::string_view name);

// Starts argv[0] (resolved by lookPath) with argv, the caller's environment and working
// directory. Standard input is the options' input, then end of file; standard output and error
// are captured whole, read concurrently so that neither pipe can fill up and stall the program.
// The child starts with no blocked signals and SIGPIPE at its default, and inherits no
// descriptor but the three standard ones (on glibc 2.34+ and macOS; elsewhere only close-on-exec
// keeps other descriptors out).
// When ctx ends first, the program is ended (SIGTERM, then SIGKILL after terminateGrace) and the
// run fails with ctx's error, wrapped with the program's name. Otherwise it fails only when the
// program cannot be started; a non-zero exit is reported in the outcome.
result<outcome> run(const context::ptr& ctx, const std::vector<std::string>& argv,
                    const runOptions& options = {}, const placement& where = {});
// run() bound to nothing but the program's own end.
result<outcome> run(const std::vector<std::string>& argv, const runOptions& options = {},
                    const placement& where = {});

// run() that also turns a non-zero exit status into an error naming the program and status:
// "<program> exited with status N", followed by ": " and the trimmed standard error if any.
// Answers the standard output.
result<std::string> output(const context::ptr& ctx, const std::vector<std::string>& argv,
                           const runOptions& options = {});
result<std::string> output(const std::vector<std::string>& argv, const runOptions& options = {});

struct startOptions {
  // "NAME=value" entries for the program's environment, each replacing the caller's entry of
  // that name.
  std::vector<std::string> env;
};

// A program that runs while its starter talks to it: standard input, output and error on pipes,
// started as run() starts one. Output is kept whole, so it suits programs whose output is
// bounded. One thread at a time uses a child. The destructor ends a program that still runs
// (as kill() does) and reaps it, so no process outlives its handle.
class child {
 public:
  static result<child> start(const std::vector<std::string>& argv, const startOptions& options = {},
                             const placement& where = {});

  child(child&&) noexcept;
  child& operator=(child&&) noexcept;
  ~child();

  // Writes all of text to the program's standard input, reading its output meanwhile so that
  // neither side can stall the other. Fails with ctx's error, or when the input is closed.
  result<> write(std::string_view text, const context::ptr& ctx);
  // End of file on the program's standard input.
  void closeInput();

  // The next line of standard output, without its line feed; at the end of the output, a last
  // line that has none. Fails with ctx's error, or with "end of output" when nothing is left.
  result<std::string> readLine(const context::ptr& ctx);
  // Reads until the standard output read so far holds text; fails as readLine does.
  result<> waitForOutput(std::string_view text, const context::ptr& ctx);

  // Waits for the program to exit and its output to end: the exit status, as in outcome. The
  // input stays open (a program may end on something else than its end of file). When ctx ends
  // first, fails with its error and leaves the program running.
  result<int> wait(const context::ptr& ctx);
  // Asks the program to end (SIGTERM), kills it (SIGKILL) if it is still there after
  // terminateGrace, and reaps it: the exit status. At once when it has already exited.
  int kill();

  // Everything the program wrote so far (lines that readLine gave included).
  const std::string& out() const;
  const std::string& err() const;
  pid_t pid() const;

 private:
  struct state;
  explicit child(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

}  // namespace quorvex::process
