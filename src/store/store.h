#pragma once
// The process's one database connection behind its mutex. A command body
// takes the mutex with a scoped lock around its statements and hands `db` to
// them; nothing holds it across a network request.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "store/database.h"

namespace tavlo::store {

// The Store's lock, taken first come, first served. A sync or a refresh
// takes it in many short steps; with a plain mutex the thread that has just
// let go takes it again before a woken waiter runs, and a click could wait
// behind a whole run of steps. Here it waits for the step under way at most
// (and for those of others that came before it).
class StoreMutex {
 public:
  void lock() {
    std::unique_lock hold(m_);
    const uint64_t mine = next_++;
    turn_.wait(hold, [&] { return serving_ == mine; });
  }
  bool try_lock() {
    std::lock_guard hold(m_);
    if (next_ != serving_) return false;
    ++next_;
    return true;
  }
  void unlock() {
    {
      std::lock_guard hold(m_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket of the next to ask
  uint64_t serving_ = 0;  // the ticket whose turn it is
};

struct Store {
  StoreMutex mutex;
  Connection db;
};

}  // namespace tavlo::store
