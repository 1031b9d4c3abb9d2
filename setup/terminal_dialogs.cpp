/*
 * Asks and alerts on three streams handed in by the caller. A question passes through up to three
 * stages: an advance yes, the check for a terminal, then one typed line.
 */
#include "setup/terminal_dialogs.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quorvex::setup {
namespace {

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Getline leaves the carriage return of a "\r\n" ending, so it is cut here: " YES \r" becomes
// "YES". Blank text gives an empty answer, which cancels.
std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

result<bool> terminalDialogs::ask(const question& q) {
  // Comes first, so with --yes nothing is printed and no terminal is needed.
  if (assumeYes_) return true;
  out_ << q.message << "\n\n" << q.informative << "\n\n";
  if (!interactive_) {
    out_ << std::flush;
    return fail(
        "No terminal to answer on. Run quorvex-setup in a terminal, or with --yes to "
        "answer \"" +
        q.confirm + "\".");
  }
  out_ << "Type yes to " << lowered(q.confirm) << ", anything else to cancel: " << std::flush;
  std::string line;
  // End of input is a cancellation, not a failure.
  if (!std::getline(in_, line)) return false;
  std::string answer = lowered(trimmed(line));
  return answer == "yes" || answer == "y";
}

void terminalDialogs::alert(const std::string& message, const std::string& informative) {
  err_ << message << "\n" << informative << "\n" << std::flush;
}

}  // namespace quorvex::setup
