#pragma once
// The two thread pools of the command layer: a fixed worker pool for the
// short bodies, and a blocking pool that grows on demand for the bodies that
// wait on the network or on files, so that a slow job never holds up a
// short command.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavlo::app {

// Which pool the calling thread belongs to; tests look at it.
enum class PoolKind { none, worker, blocking };
PoolKind current_pool();

// A unit of work that runs at most once. A job destroyed without having run
// (a pool that shuts down, a thread that cannot be started) is dropped; its
// destructor is where it answers for that.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() = 0;
};

template <typename F>
class FunctionJob final : public Job {
 public:
  explicit FunctionJob(F f) : f_(std::move(f)) {}
  void run() override { f_(); }

 private:
  F f_;
};

template <typename F>
std::unique_ptr<Job> make_job(F f) {
  return std::make_unique<FunctionJob<F>>(std::move(f));
}

// A fixed number of threads that take jobs in the order they were posted.
class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();  // shuts down
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; after shutdown the job is dropped unrun.
  void post(std::unique_ptr<Job> job);
  // Stops taking jobs, drops the queued ones, waits for the running ones.
  void shutdown();
  size_t size() const { return threads_.size(); }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Threads started as jobs arrive and no thread is idle; a thread idle for
// `idle_limit` ends. Every job therefore starts at once.
class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(10));
  ~BlockingPool();  // shuts down
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Hands the job to an idle thread or a new one. After shutdown, or when no
  // thread can be started, the job is dropped unrun.
  void post(std::unique_ptr<Job> job);
  // Stops taking jobs and waits for every running one to end.
  void shutdown();
  // Threads alive now (running or idle).
  size_t threads() const;

 private:
  // Shared with the detached threads so that none outlives what it touches.
  struct State {
    mutable std::mutex mutex;
    std::condition_variable wake;   // a job arrived, or shutdown
    std::condition_variable ended;  // a thread ended
    std::deque<std::unique_ptr<Job>> queue;
    size_t idle = 0;
    size_t alive = 0;
    bool stopping = false;
    std::chrono::milliseconds idle_limit;
  };
  static void loop(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace tavlo::app
