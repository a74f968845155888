#include "output/timeline.h"

namespace solvane {

void Timeline::set(long long frame, double time, double rate) {
  const uint32_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  // Release stores: a reader that sees any new field also sees the odd sequence.
  frame_.store(frame, std::memory_order_release);
  time_.store(time, std::memory_order_release);
  rate_.store(rate, std::memory_order_release);
  valid_.store(true, std::memory_order_release);
  sequence_.store(s + 2, std::memory_order_release);
}

bool Timeline::get(long long& frame, double& time, double& rate) const {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;
    // Acquire loads keep the second sequence read after them.
    const long long f = frame_.load(std::memory_order_acquire);
    const double t = time_.load(std::memory_order_acquire);
    const double r = rate_.load(std::memory_order_acquire);
    const bool valid = valid_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) continue;
    if (!valid || !(r > 0)) return false;
    frame = f;
    time = t;
    rate = r;
    return true;
  }
  return false;
}

}  // namespace solvane
