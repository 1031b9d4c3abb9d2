// The quorvex program: a thin shell over the entry library.
#include <unistd.h>

#include <iostream>

#include "host/entry/run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  quorvex::entry::terminal term{std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  return quorvex::entry::main(std::vector<std::string>(argv + 1, argv + argc), term);
}
