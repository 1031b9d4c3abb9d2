// A program started by an end-to-end test, with its standard streams on pipes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/common/process.h"

namespace quorvex::e2e {

using namespace std::chrono_literals;

// process::child with the test's time-outs in place of contexts; a program that cannot be
// started throws, which fails the test that started it.
class child {
 public:
  // Starts argv[0] with the extra environment entries ("NAME=value") in place of ours.
  child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

  void write(const std::string& text);
  void closeInput() { proc.closeInput(); }
  // The next line of standard output (without its line feed), or nullopt at end or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
  // Reads standard output until it holds text, or the time-out passes; true when found.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s);
  // Waits for the exit, ending the program after the time-out; the exit status.
  int wait(std::chrono::milliseconds timeout = 30s);

  const std::string& out() const { return proc.out(); }
  const std::string& err() const { return proc.err(); }
  pid_t pid() const { return proc.pid(); }
  // Asks the program to end (SIGTERM), killing it when it does not; the exit status.
  int kill() { return proc.kill(); }

 private:
  process::child proc;
};

// Where the built programs are: the directory holding this test's build tree's bin/.
std::string programPath(const std::string& name);

}  // namespace quorvex::e2e
