#include "host/common/signals.h"

#include <pthread.h>
#include <signal.h>

#include <memory>
#include <mutex>

#include "host/common/mutex.h"

namespace quorvex::signals {
namespace {

// Wakes the watcher when its group closes. SIGURG is ignored by default, so keeping it blocked
// changes nothing for anyone else; sent to the watcher's own thread, it ends its sigwait.
constexpr int wakeSignal = SIGURG;

// Where the watcher's thread is, once it runs, so that closing the group can wake it.
struct watcherThread {
  mutex mu;
  bool running GUARDED_BY(mu) = false;
  pthread_t id GUARDED_BY(mu){};
};

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, wakeSignal);
  return set;
}

// The next SIGINT or SIGTERM, or 0 once ctx has ended.
int nextSignal(const sigset_t& set, const context::ptr& ctx) {
  for (;;) {
    if (ctx->done()) return 0;
    int received = 0;
    sigwait(&set, &received);
    if (received != wakeSignal) return received;
  }
}

void watch(const sigset_t& set, const context::ptr& stop, const context::ptr& ctx) {
  if (nextSignal(set, ctx) == 0) return;
  stop->cancel();
  // A second signal means the user does not want to wait for a graceful stop.
  int received = nextSignal(set, ctx);
  if (received == 0) return;
  signal(received, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(received);
}

}  // namespace

context::ptr cancelOnSignals(taskGroup& tasks) {
  sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto stop = context::withCancel(context::background());
  auto where = std::make_shared<watcherThread>();
  tasks.spawn([set, stop, where](const context::ptr& ctx) {
    {
      std::lock_guard lock(where->mu);
      where->id = pthread_self();
      where->running = true;
    }
    watch(set, stop, ctx);
    std::lock_guard lock(where->mu);
    where->running = false;
  });
  // The group's context ends before it joins the watcher: wake the watcher then. A wake that
  // comes before its sigwait stays pending and ends that sigwait at once.
  tasks.ctx()->onCancel([where] {
    std::lock_guard lock(where->mu);
    if (where->running) pthread_kill(where->id, wakeSignal);
  });
  return stop;
}

}  // namespace quorvex::signals
