/*
 * Runs jobs on two kinds of pools, each thread marking its kind in a thread-local for
 * current_pool. WorkerPool starts its threads up front and they drain one shared queue until
 * shutdown empties it; BlockingPool starts a detached thread whenever the queue outgrows its idle
 * threads, and a thread ends after idle_limit without work. Both run jobs off their lock and drop
 * unrun jobs by destroying them.
 */
#include "lib/pools.h"

#include <chrono>
#include <system_error>

namespace tavlo::app {

namespace {

thread_local PoolKind this_pool = PoolKind::none;

// Runs the job and lets it go. Jobs answer their own failures; a pool thread
// must never die of one, nor of a job's end.
void run_and_release(std::unique_ptr<Job> job) {
  // Run and destruction are guarded separately, so a job whose run throws is still destroyed and
  // can answer.
  try {
    job->run();
  } catch (...) {
  }
  try {
    job.reset();
  } catch (...) {
  }
}

}  // namespace

PoolKind current_pool() { return this_pool; }

WorkerPool::WorkerPool(size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::post(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // `job` is dropped here, outside the queue
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::shutdown() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  dropped.clear();  // the dropped jobs answer for themselves, off the lock
  for (auto& t : threads_) {
    // A pool thread that calls shutdown skips joining itself, which would throw.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

void WorkerPool::loop() {
  this_pool = PoolKind::worker;
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run_and_release(std::move(job));
  }
}

BlockingPool::BlockingPool(std::chrono::milliseconds idle_limit) : state_(std::make_shared<State>()) {
  state_->idle_limit = idle_limit;
}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::post(std::unique_ptr<Job> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    lock.unlock();
    return;  // dropped unrun
  }
  state_->queue.push_back(std::move(job));
  // Example: two idle threads and a queue of two after the push wakes one; a queue of three starts
  // a new thread.
  if (state_->idle >= state_->queue.size()) {
    lock.unlock();
    state_->wake.notify_one();
    return;
  }
  ++state_->alive;
  lock.unlock();
  try {
    std::thread(loop, state_).detach();
  } catch (const std::system_error&) {
    // No thread: take the job back and drop it, so that it answers.
    std::unique_ptr<Job> back;
    {
      std::lock_guard relock(state_->mutex);
      --state_->alive;
      // The job taken back is the queue's last, and only while idle threads cannot cover the
      // queue; `back` is destroyed after the lock is released.
      if (!state_->queue.empty() && state_->idle < state_->queue.size()) {
        back = std::move(state_->queue.back());
        state_->queue.pop_back();
      }
    }
    state_->ended.notify_all();
  }
}

void BlockingPool::shutdown() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  // Queued jobs are not dropped here: a thread leaves only on an empty queue, so they all run
  // before alive reaches zero.
  state_->ended.wait(lock, [this] { return state_->alive == 0; });
}

size_t BlockingPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->alive;
}

// The shared_ptr copy keeps State alive until this thread returns, even after shutdown has seen
// alive reach zero.
void BlockingPool::loop(std::shared_ptr<State> state) {
  this_pool = PoolKind::blocking;
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      if (state->stopping) break;
      ++state->idle;
      bool woke = state->wake.wait_for(lock, state->idle_limit,
                                       [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (!woke) break;  // idle too long
      continue;
    }
    std::unique_ptr<Job> job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    run_and_release(std::move(job));
    lock.lock();
  }
  --state->alive;
  state->ended.notify_all();
}

}  // namespace tavlo::app
