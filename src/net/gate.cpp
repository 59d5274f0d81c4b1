#include "net/gate.h"

#include <thread>

namespace tavlo::net {

NcbiGate::Clock::time_point NcbiGate::reserve() {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  const Clock::time_point slot = (next_free_ && *next_free_ > now) ? *next_free_ : now;
  next_free_ = slot + spacing_;
  return slot;
}

void NcbiGate::wait_for_slot() {
  const Clock::time_point slot = reserve();
  // sleep_until on the steady clock returns at once for an instant already past.
  std::this_thread::sleep_until(slot);
}

NcbiGate& ncbi_gate() {
  static NcbiGate gate;
  return gate;
}

}  // namespace tavlo::net
