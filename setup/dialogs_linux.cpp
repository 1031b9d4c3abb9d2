/*
 * Builds the launcher's dialogs on the standard streams, counting the session as interactive only
 * when both input and output are terminals.
 */
#include <unistd.h>

#include <iostream>

#include "setup/terminal_dialogs.h"

namespace quorvex::setup {

std::unique_ptr<dialogs> systemDialogs(bool assumeYes) {
  bool interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  return std::make_unique<terminalDialogs>(std::cin, std::cout, std::cerr, interactive, assumeYes);
}

}  // namespace quorvex::setup
