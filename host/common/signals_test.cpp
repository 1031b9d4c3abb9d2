#include "host/common/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace quorvex::signals {
namespace {

using namespace std::chrono_literals;

constexpr int stopped = 3;
constexpr int notStopped = 4;

// Runs in a forked child, which has this one thread only, so a signal to the process can reach
// nothing but the watcher.
void signalTimes(int sig, int times) {
  taskGroup g;
  auto stop = cancelOnSignals(g);
  ::kill(::getpid(), sig);
  bool canceled = !stop->sleepFor(5s);
  // A signal sent while the same one is pending would merge with it: the second goes once the
  // first has been taken. It ends the process before the sleep does.
  if (canceled && times > 1) {
    ::kill(::getpid(), sig);
    ::sleep(5);
  }
  ::_exit(canceled ? stopped : notStopped);
}

TEST(CancelOnSignals, ClosingTheGroupEndsTheWatcherWithoutASignal) {
  taskGroup g;
  auto stop = cancelOnSignals(g);
  g.close();  // would hang if the watcher stayed in its wait
  EXPECT_FALSE(stop->done());
}

TEST(CancelOnSignalsDeathTest, TheFirstSignalCancelsAndTheSecondEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "fast";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(signalTimes(sig, 1), ::testing::ExitedWithCode(stopped), "");
    EXPECT_EXIT(signalTimes(sig, 2), ::testing::KilledBySignal(sig), "");
  }
}

}  // namespace
}  // namespace quorvex::signals
