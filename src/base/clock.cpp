/*
 * Returns the system clock in milliseconds, or a pinned value while set_fake_now has turned the
 * fake clock on.
 */
#include "base/clock.h"

#include <atomic>
#include <chrono>

namespace tavlo::base {
namespace {
std::atomic<bool> g_fake{false};
std::atomic<int64_t> g_fake_ms{0};
}  // namespace

int64_t now_ms() {
  if (g_fake.load(std::memory_order_acquire)) return g_fake_ms.load(std::memory_order_relaxed);
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_fake_now(std::optional<int64_t> ms) {
  if (ms) {
    g_fake_ms.store(*ms, std::memory_order_relaxed);
    // The value is stored before the flag is released, so a reader whose acquire load sees this
    // flag also sees this value.
    g_fake.store(true, std::memory_order_release);
  } else {
    g_fake.store(false, std::memory_order_release);
  }
}

}  // namespace tavlo::base
