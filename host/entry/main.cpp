// The quorvex program: a thin shell over the entry library.
#include <unistd.h>

#include <iostream>

#include "host/common/clock.h"
#include "host/common/free_memory.h"
#include "host/entry/run.h"

int main(int argc, char** argv) {
#ifdef QUORVEX_TEST_VARIANT
  // The variant that the end-to-end and browser tests run: its waits follow
  // QUORVEX_TEST_TIME_SCALE. The program users run is built without this line.
  quorvex::clock::useEnvironmentScale();
#endif
  // The consoles serve each connection on a thread of its own.
  quorvex::useFewHeapArenas();
  std::ios::sync_with_stdio(false);
  quorvex::entry::terminal term{std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  return quorvex::entry::main(std::vector<std::string>(argv + 1, argv + argc), term);
}
