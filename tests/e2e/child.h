// A program started by an end-to-end test, with its standard streams on pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::e2e {

using namespace std::chrono_literals;

class child {
 public:
  // Starts argv[0] with the extra environment entries ("NAME=value") added to ours.
  child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~child();
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  void write(const std::string& text);
  void closeInput();
  // The next line of standard output (without its line feed), or nullopt at end or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
  // Reads standard output until it holds text, or the time-out passes; true when found.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s);
  // Waits for the exit, killing the program after the time-out; the exit status, or -1.
  int wait(std::chrono::milliseconds timeout = 30s);

  const std::string& out() const { return outText; }
  const std::string& err() const { return errText; }

 private:
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid = -1;
  int in = -1, outFd = -1, errFd = -1;
  std::string outText, errText;
  std::size_t lineAt = 0;  // how much of outText readLine has consumed
  int status = -1;
};

// Where the built programs are: the directory holding this test's build tree's bin/.
std::string programPath(const std::string& name);

}  // namespace quorvex::e2e
