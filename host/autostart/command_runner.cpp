/*
 * Wraps a program and its leading words in a callable that runs it and reports a non-zero exit
 * status as an error carrying the code, which exitCodeOf reads back so that callers can branch on
 * the number and not on the text.
 */
#include "host/autostart/command_runner.h"

#include "host/common/context.h"
#include "host/common/process.h"

namespace quorvex::autostart {
namespace {

std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  // A non-blank exists here, so the second search cannot fail: " a\n" gives b = 1, last = 1 and a
  // length of 1.
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

std::optional<int> exitCodeOf(const error& e) {
  if (const exitCode* c = e.payload<exitCode>()) return c->code;
  return std::nullopt;
}

commandRunner programRunner(std::vector<std::string> program, bool keepErrorOutput) {
  return [program = std::move(program), keepErrorOutput](const std::vector<std::string>& args) {
    // Each call extends its own copy, so one runner can serve many calls.
    std::vector<std::string> argv = program;
    argv.insert(argv.end(), args.begin(), args.end());
    auto done = process::run(argv);
    if (!done) return result<>(fail(done.error()));
    if (done->exitStatus == 0) return result<>();
    std::string text = joined(program) + (args.empty() ? "" : " " + args[0]) +
                       " exited with status " + std::to_string(done->exitStatus);
    if (std::string detail = trimmed(done->err); keepErrorOutput && !detail.empty()) {
      text += ": " + detail;
    }
    return result<>(fail(error(text).with(exitCode{done->exitStatus})));
  };
}

void sleepFor(clock::duration d) { (void)context::background()->sleepFor(d); }

}  // namespace quorvex::autostart
