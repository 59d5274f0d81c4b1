#include "net/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tavlo::net {
namespace {

using namespace std::chrono_literals;
using Clock = NcbiGate::Clock;

TEST(NcbiGate, FirstSlotIsNowAndLaterOnesAreSpaced) {
  NcbiGate gate(50ms);
  const auto before = Clock::now();
  const auto a = gate.reserve();
  const auto b = gate.reserve();
  const auto c = gate.reserve();
  EXPECT_GE(a, before);
  EXPECT_LE(a, Clock::now());
  EXPECT_EQ(b - a, 50ms);
  EXPECT_EQ(c - b, 50ms);
}

TEST(NcbiGate, AfterAPauseTheNextSlotStartsAtOnce) {
  NcbiGate gate(20ms);
  gate.reserve();
  std::this_thread::sleep_for(40ms);
  const auto before = Clock::now();
  const auto slot = gate.reserve();
  EXPECT_GE(slot, before);  // not the stale "previous + spacing"
  EXPECT_LE(slot, Clock::now());
}

TEST(NcbiGate, SlotsFromManyThreadsNeverCollide) {
  NcbiGate gate(5ms);
  std::vector<Clock::time_point> slots(16);
  std::vector<std::thread> threads;
  for (auto& s : slots) threads.emplace_back([&gate, &s] { s = gate.reserve(); });
  for (auto& t : threads) t.join();
  std::sort(slots.begin(), slots.end());
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_GE(slots[i] - slots[i - 1], 5ms) << i;
}

// The one test on the real spacing: three requests from three threads at the
// same moment start no sooner than 0, 400 and 800 ms later, and the next slot
// is 1200 ms on. (How late a woken thread runs is the machine's: a busy one
// may bring two starts closer than the spacing, never before their slots.)
TEST(NcbiGate, RealSpacingAcrossThreads) {
  NcbiGate& gate = ncbi_gate();
  EXPECT_EQ(gate.spacing(), 400ms);
  std::this_thread::sleep_for(450ms);  // let any earlier use of the process gate lapse
  const auto start = Clock::now();
  std::vector<Clock::time_point> started(3);
  std::vector<std::thread> threads;
  for (auto& s : started)
    threads.emplace_back([&gate, &s] {
      gate.wait_for_slot();
      s = Clock::now();
    });
  for (auto& t : threads) t.join();
  std::sort(started.begin(), started.end());
  EXPECT_LT(started[0] - start, 200ms);
  EXPECT_GE(started[1] - start, 400ms);
  EXPECT_GE(started[2] - start, 800ms);
  EXPECT_GE(gate.reserve() - start, 1200ms);
}

}  // namespace
}  // namespace tavlo::net
