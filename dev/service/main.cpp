// quorvex-service: the pairing and authorization service emulator on 127.0.0.1.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "dev/service/control.h"
#include "dev/service/service.h"
#include "host/common/clock.h"

namespace {

constexpr std::string_view usage =
    "usage: quorvex-service [--port N] [--keep-alive]\n"
    "  --keep-alive  keep connections open for further requests, as a real service does\n";

bool parseArguments(int argc, char** argv, quorvex::service::options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 0 || v > 65535) return false;
      o.port = int(v);
    } else if (arg == "--keep-alive") {
      o.keepAlive = true;
    } else {
      return false;
    }
  }
  return true;
}

// Control lines on standard input, one answer line each. End of input only ends the reading:
// the service keeps running until SIGINT or SIGTERM (it is often started with </dev/null).
void readControlLines(quorvex::service::service& svc) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") {
      kill(getpid(), SIGTERM);  // to the process, so that main's sigwait takes it
      return;
    }
    std::cout << quorvex::service::controlLine(svc, line) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  quorvex::clock::useEnvironmentScale();  // a development program: tests speed it up
  quorvex::service::options o;
  if (!parseArguments(argc, argv, o)) {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  // Signals are taken by sigwait below, so block them before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  quorvex::service::service svc(o);
  auto base = svc.start();
  if (!base) {
    std::cerr << "quorvex-service: " << base.error().text() << "\n";
    return 1;
  }
  std::cout << *base << std::endl;
  std::thread(readControlLines, std::ref(svc)).detach();

  int signal = 0;
  sigwait(&stopSignals, &signal);
  svc.stop();
  return 0;
}
