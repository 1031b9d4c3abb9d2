#include "tests/e2e/child.h"

#include <stdexcept>

namespace quorvex::e2e {
namespace {

// Writes to a program that reads its input promptly; the bound only keeps a stuck test short.
constexpr auto writeWait = 10s;

process::child started(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  auto c = process::child::start(argv, {.env = env});
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

context::ptr within(std::chrono::milliseconds timeout) {
  return context::withTimeout(context::background(), timeout);
}

}  // namespace

child::child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : proc(started(argv, env)) {}

// A failed write shows in what the program answers (or not), which the test checks.
void child::write(const std::string& text) { (void)proc.write(text, within(writeWait)); }

std::optional<std::string> child::readLine(std::chrono::milliseconds timeout) {
  auto line = proc.readLine(within(timeout));
  if (!line) return std::nullopt;
  return std::move(*line);
}

bool child::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return proc.waitForOutput(text, within(timeout)).has_value();
}

int child::wait(std::chrono::milliseconds timeout) {
  auto status = proc.wait(within(timeout));
  return status ? *status : proc.kill();
}

std::string programPath(const std::string& name) {
  return std::string(QUORVEX_BIN_DIR) + "/" + name;
}

}  // namespace quorvex::e2e
