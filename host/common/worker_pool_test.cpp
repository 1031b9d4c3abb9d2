#include "host/common/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

// Jobs run so far on the calling thread: a thread made anew starts again at zero, even where
// it gets a finished thread's identity.
thread_local int jobsOnThisThread = 0;

// Counts jobs done and, for each, the jobs its thread had run with it; jobs may be held at a
// gate until it opens.
struct jobs {
  std::function<void()> one() {
    return [this] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
      runs.push_back(++jobsOnThisThread);
      ++done;
      cv.notify_all();
    };
  }
  void hold() {
    std::lock_guard lock(mu);
    open = false;
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void awaitDone(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  int done = 0;
  std::vector<int> runs;
};

// A worker counts as waiting a moment after its job has returned.
void awaitIdle(const workerPool& p, std::size_t n) {
  for (int i = 0; i < 1000000 && p.idle() != n; ++i) std::this_thread::yield();
}

TEST(WorkerPool, RunsJobsOneAfterAnotherOnTheSameThread) {
  workerPool pool(2);
  jobs j;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.run(j.one()));
    j.awaitDone(i + 1);
    awaitIdle(pool, 1);
  }
  EXPECT_EQ(j.runs, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(WorkerPool, KeepsAtMostItsIdleWorkersAfterABurst) {
  workerPool pool(2);
  jobs j;
  j.hold();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.run(j.one()));
  j.release();
  j.awaitDone(6);
  // None was free while the others were held: six threads, each at its first job.
  EXPECT_EQ(j.runs, std::vector<int>(6, 1));
  awaitIdle(pool, 2);
  EXPECT_EQ(pool.idle(), 2u);
  // The next three: one on a new thread, the others on the waiting workers (a worker that is
  // done with its job first may take the last queued one too).
  j.hold();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.run(j.one()));
  j.release();
  j.awaitDone(9);
  std::vector<int> next(j.runs.begin() + 6, j.runs.end());
  EXPECT_EQ(std::ranges::count(next, 1), 1) << ::testing::PrintToString(next);
}

TEST(WorkerPool, ClosingEndsTheWaitingWorkersAndRefusesJobs) {
  workerPool pool(2);
  jobs j;
  ASSERT_TRUE(pool.run(j.one()));
  j.awaitDone(1);
  awaitIdle(pool, 1);
  pool.close();  // returns only once the waiting worker has ended
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_FALSE(pool.run(j.one()));
  EXPECT_EQ(j.done, 1);
}

}  // namespace
}  // namespace quorvex
