#pragma once

#include <atomic>
#include <cstdint>

#include "core/engine_rate.h"

namespace solvane {

// The published statement "bus frame F is heard at monotonic time T, and frames advance at R
// per second". A sequence lock: one writer (the thread that renders), any number of readers.
class Timeline {
 public:
  void set(long long frame, double time, double rate);
  // A consistent, valid copy with a positive rate; false otherwise (also after 8 attempts
  // that all raced with the writer).
  bool get(long long& frame, double& time, double& rate) const;

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<long long> frame_{0};
  std::atomic<double> time_{0};
  std::atomic<double> rate_{kEngineRate};
  std::atomic<bool> valid_{false};
};

}  // namespace solvane
