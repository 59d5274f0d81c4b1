/*
 * Tests the two job pools. WorkerPool runs jobs on a fixed number of threads. BlockingPool adds a
 * thread whenever its existing ones are busy and ends threads that stay idle. current_pool() tells
 * a job which kind of pool runs it, and reports none on the test's own thread. CountingJob counts
 * a job destroyed before it ran, which is how the tests see a job that was posted after shutdown
 * being dropped.
 */
#include "lib/pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

namespace tavlo::app {
namespace {

using namespace std::chrono_literals;

// A job that counts whether it ran or was dropped.
struct Tally {
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
};

// Counts a run in run() and a drop in the destructor. The pool only owns the job, so a job it
// discards without running shows up as dropped == 1.
class CountingJob final : public Job {
 public:
  explicit CountingJob(Tally& t) : t_(t) {}
  ~CountingJob() override {
    if (!ran_) ++t_.dropped;
  }
  void run() override {
    ran_ = true;
    ++t_.ran;
  }

 private:
  Tally& t_;
  bool ran_ = false;
};

// The second post comes after shutdown(), so the pool destroys it unrun; the promise proves that
// the first job did run, on a worker thread.
TEST(WorkerPool, RunsJobsOnWorkerThreadsAndDropsThemAfterShutdown) {
  Tally tally;
  std::promise<PoolKind> kind;
  {
    WorkerPool pool(2);
    pool.post(make_job([&] { kind.set_value(current_pool()); }));
    EXPECT_EQ(kind.get_future().get(), PoolKind::worker);
    pool.shutdown();
    pool.post(std::make_unique<CountingJob>(tally));
  }
  EXPECT_EQ(tally.ran, 0);
  EXPECT_EQ(tally.dropped, 1);
  EXPECT_EQ(current_pool(), PoolKind::none);
}

// With a single thread, the second job can only run if the exception from the first did not end
// that thread.
TEST(WorkerPool, AThrowingJobLeavesThePoolWorking) {
  WorkerPool pool(1);
  pool.post(make_job([] { throw std::runtime_error("boom"); }));
  std::promise<void> done;
  pool.post(make_job([&] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

// Three jobs block on the latch. The fourth still answers within 10 s, which needs at least four
// threads. After release and shutdown, all three blocked jobs have run and no threads are left.
TEST(BlockingPool, GrowsSoThatABlockedJobDelaysNoOther) {
  BlockingPool pool;
  std::latch release(1);
  std::atomic<int> blocked{0};
  for (int i = 0; i < 3; ++i) {
    pool.post(make_job([&] {
      ++blocked;
      release.wait();
    }));
  }
  std::promise<PoolKind> kind;
  pool.post(make_job([&] { kind.set_value(current_pool()); }));
  auto f = kind.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), PoolKind::blocking);
  EXPECT_GE(pool.threads(), 4u);
  release.count_down();
  pool.shutdown();
  EXPECT_EQ(blocked, 3);
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(BlockingPool, IdleThreadsEndAndNewJobsStillRun) {
  // The idle limit is 20 ms. The loop polls up to 500 × 5 ms = 2.5 s for every thread to end, and
  // then checks that a new post starts a thread again.
  BlockingPool pool(20ms);
  std::promise<void> first;
  pool.post(make_job([&] { first.set_value(); }));
  first.get_future().wait();
  for (int i = 0; i < 500 && pool.threads() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.threads(), 0u);
  std::promise<void> second;
  pool.post(make_job([&] { second.set_value(); }));
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
}

// The job sleeps 50 ms after signalling that it started, so finished is true only if shutdown()
// waited for it. A post after shutdown() is dropped unrun.
TEST(BlockingPool, ShutdownWaitsForRunningJobsAndRefusesNewOnes) {
  Tally tally;
  std::atomic<bool> finished{false};
  BlockingPool pool;
  std::latch started(1);
  pool.post(make_job([&] {
    started.count_down();
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  started.wait();
  pool.shutdown();
  EXPECT_TRUE(finished);
  pool.post(std::make_unique<CountingJob>(tally));
  EXPECT_EQ(tally.dropped, 1);
  EXPECT_EQ(tally.ran, 0);
}

}  // namespace
}  // namespace tavlo::app
