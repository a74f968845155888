#pragma once

#include <atomic>

#include "core/track.h"

namespace solvane {

// Tracks the audio thread lets go of: it never drops a last reference itself, it puts the track
// here, and a JVM-thread call (load, status, destruction) releases it later.
class RetireList {
 public:
  static constexpr int kSlots = 16;

  // Audio thread; never blocks. False when every slot is taken. A null track counts as retired.
  bool retire(Track* track) {
    if (track == nullptr) return true;
    for (auto& slot : slots_) {
      Track* empty = nullptr;
      if (slot.compare_exchange_strong(empty, track, std::memory_order_acq_rel)) return true;
    }
    return false;
  }

  bool slotFree() const {
    for (const auto& slot : slots_) {
      if (slot.load(std::memory_order_acquire) == nullptr) return true;
    }
    return false;
  }

  // JVM threads: releases what was retired.
  void collect() {
    for (auto& slot : slots_) {
      if (Track* t = slot.exchange(nullptr, std::memory_order_acq_rel)) t->release();
    }
  }

 private:
  std::atomic<Track*> slots_[kSlots] = {};
};

}  // namespace solvane
