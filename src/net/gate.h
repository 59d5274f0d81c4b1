#pragma once
// The process-wide pacing of NCBI requests: the starts of two requests are at
// least one spacing (400 ms) apart, across every thread.

#include <chrono>
#include <mutex>
#include <optional>

namespace tavlo::net {

class NcbiGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSpacing{400};

  explicit NcbiGate(std::chrono::milliseconds spacing = kSpacing) : spacing_(spacing) {}
  NcbiGate(const NcbiGate&) = delete;
  NcbiGate& operator=(const NcbiGate&) = delete;

  // Reserves the next free slot and returns the instant it begins (now when
  // the gate is free). The lock is held only while the slot is moved.
  Clock::time_point reserve();

  // Reserves a slot and sleeps, without the lock, until it begins.
  void wait_for_slot();

  std::chrono::milliseconds spacing() const { return spacing_; }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> next_free_;  // absent until the first request
  const std::chrono::milliseconds spacing_;
};

// The one gate of the process, created on first use and never reset.
NcbiGate& ncbi_gate();

}  // namespace tavlo::net
