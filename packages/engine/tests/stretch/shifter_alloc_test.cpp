// Replaces the global allocation functions of this test program to count what the shifter
// allocates after its construction: the audio thread may not allocate at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "stream_fixture.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
int* volatile escaped;  // keeps the counter's self-check from being optimised away
}  // namespace

// Plain malloc and free underneath, so every new and delete pairs up whatever their form.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace solvane {
namespace {

TEST(ShifterAllocation, PrimeAndNextNeverAllocate) {
  using testing::makeTrack;
  const auto track = makeTrack(100000, 44100, testing::sine(440, 0.5, 44100));
  const auto stem = makeTrack(60000, 22050, testing::sine(220, 0.5, 22050));
  Shifter shifter;
  auto state = std::make_unique<ShiftState>();
  ShiftSource plain = testing::sourceOf(*track);
  ShiftSource mixed = plain;
  mixed.stemWeight = 0.5f;
  mixed.stems[0] = ShiftStem{stem->samples(), stem->filled(), 0.8f, 0.5};
  mixed.loopStart = 20000;
  mixed.loopEnd = 30000;
  mixed.loopFade = 176;
  struct Case {
    const ShiftSource* src;
    double speed, pitch;
  };
  // Plain and looped-with-stems sources; tempo changes, key shifts up and down, very high pitch
  // (chunks read straight from the source); each primed twice (a jump) and run for a while.
  const Case cases[] = {{&plain, 1.08, 0.91875}, {&mixed, 0.9, 1.2}, {&plain, 1, 0.5}, {&mixed, 1.5, 12}};
  // The counter itself sees a new and a delete.
  counting = true;
  escaped = new int(1);
  delete escaped;
  counting = false;
  ASSERT_EQ(allocations.exchange(0), 2);
  long counted = 0;
  for (const Case& c : cases) {
    for (const double start : {15000.0, 40000.0}) {
      double position = start;
      float l, r;
      counting = true;
      shifter.prime(*state, *c.src, position, c.speed, c.pitch);
      for (int n = 0; n < 5000; ++n, position += c.speed) shifter.next(*state, *c.src, position, c.speed, c.pitch, l, r);
      counting = false;
      counted += allocations.exchange(0);
    }
  }
  EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace solvane
