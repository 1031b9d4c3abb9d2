#include "host/common/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace quorvex::signals {

context::ptr cancelOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto stop = context::withCancel(context::background());
  std::thread([set, stop] {
    int received = 0;
    sigwait(&set, &received);
    stop->cancel();
    // A second signal means the user does not want to wait for a graceful stop.
    sigwait(&set, &received);
    signal(received, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(received);
  }).detach();
  return stop;
}

}  // namespace quorvex::signals
