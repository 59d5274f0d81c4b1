#pragma once
// The wall clock in milliseconds since the epoch, UTC. Tests may pin it.

#include <cstdint>
#include <optional>

namespace tavlo::base {

int64_t now_ms();

// Pins now_ms() to a fixed value (or back to the real clock with nullopt).
// Meant for tests; safe to call while other threads read the clock.
void set_fake_now(std::optional<int64_t> ms);

// Pins the clock for the life of a scope.
class FakeClock {
 public:
  explicit FakeClock(int64_t ms) { set_fake_now(ms); }
  ~FakeClock() { set_fake_now(std::nullopt); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void set(int64_t ms) { set_fake_now(ms); }
};

}  // namespace tavlo::base
