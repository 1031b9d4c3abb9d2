// quorvex-demo-console: the demo console on its own, with the flags that `quorvex --ui-demo`
// takes, for the browser tests and benchmarks until the entry runs it.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "host/localconsole/run.h"

namespace {

int usage() {
  std::cerr << "usage: quorvex-demo-console [--ui-demo] --home DIR [--ui-port N] [--no-open]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvex;
  localconsole::localOptions o;
  o.demo = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--ui-demo") continue;
    if (a == "--no-open") {
      o.noOpen = true;
    } else if (a == "--home" && i + 1 < argc) {
      char* real = realpath(argv[++i], nullptr);
      if (real == nullptr) return usage();
      o.home = real;
      std::free(real);
    } else if (a == "--ui-port" && i + 1 < argc) {
      o.uiPort = std::atoll(argv[++i]);
    } else {
      return usage();
    }
  }
  if (o.home.empty()) return usage();

  // SIGINT and SIGTERM are taken by one thread, which stops the console.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  o.stop = context::withCancel(context::background());
  std::thread([stop = o.stop, stopSignals] {
    int sig;
    sigwait(&stopSignals, &sig);
    stop->cancel();
  }).detach();

  if (auto r = localconsole::runLocalConsole(o, std::cout); !r) {
    std::cerr << "QUORVEX: " << r.error().text() << "\n";
    return 1;
  }
  return 0;
}
