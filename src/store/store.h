#pragma once
// The process's one database connection behind its mutex. A command body
// takes the mutex with a scoped lock around its statements and hands `db` to
// them; nothing holds it across a network request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "store/database.h"

namespace tavlo::store {

// The Store's lock: a mutex that knows how many threads wait for it, so that
// a task taking it in a long run of short steps (the sync) can let them go
// first. With a plain mutex the thread that has just let go takes it again
// before a woken waiter runs, and a click could wait behind a whole run.
class StoreMutex {
 public:
  void lock() {
    if (!mutex_.try_lock()) {
      waiting_.fetch_add(1);
      mutex_.lock();
      waiting_.fetch_sub(1);
    }
    taken_.fetch_add(1);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    taken_.fetch_add(1);
    return true;
  }
  void unlock() { mutex_.unlock(); }
  // The threads blocked in lock() at this moment.
  int waiters() const { return waiting_.load(); }

  // Takes the lock once every thread that waits for it now has had it.
  void lock_behind_waiters() {
    const uint64_t seen = taken_.load();
    const int ahead = waiting_.load();
    for (int round = 0; ahead > 0 && waiting_.load() > 0 && taken_.load() - seen < uint64_t(ahead); ++round) {
      if (round < 100)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    lock();
  }

 private:
  std::mutex mutex_;
  std::atomic<int> waiting_{0};     // threads blocked in lock()
  std::atomic<uint64_t> taken_{0};  // how often it has been taken
};

struct Store {
  StoreMutex mutex;
  Connection db;
};

}  // namespace tavlo::store
