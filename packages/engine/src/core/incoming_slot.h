#pragma once

#include <atomic>
#include <cstdint>

namespace solvane {

class Track;

// A deck's waiting load: the track (or the unload marker) together with the load stamp it was
// requested with. The stamp travels with the slot, not with the track, because one track may
// wait on several decks at once. JVM threads put, serialised by the caller; the audio thread
// takes without waiting, and sees a pair only as one put left it (a sequence counter, odd
// while a put is under way).
class IncomingSlot {
 public:
  // Stands in the slot for "unload".
  static inline Track* const kUnload = reinterpret_cast<Track*>(uintptr_t{1});

  // JVM threads, one at a time. Returns the pointer it replaced (a load never installed).
  Track* put(Track* track, int32_t stamp) {
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    stamp_.store(stamp, std::memory_order_release);
    Track* replaced = track_.exchange(track, std::memory_order_acq_rel);
    sequence_.store(sequence + 2, std::memory_order_release);
    return replaced;
  }

  // JVM threads: empties the slot, for the engine's destruction.
  Track* clear() { return track_.exchange(nullptr, std::memory_order_acq_rel); }

  // Audio thread; never blocks. False when nothing waits or a put is under way (it is taken
  // at a later block); otherwise the slot is emptied and its pair returned.
  bool take(Track*& track, int32_t& stamp) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) return false;
    Track* waiting = track_.load(std::memory_order_acquire);
    const int32_t s = stamp_.load(std::memory_order_acquire);
    // The acquire loads keep this second read of the counter after them.
    if (waiting == nullptr || sequence_.load(std::memory_order_relaxed) != before) return false;
    // Fails when a put replaced the track since: that put also released it.
    if (!track_.compare_exchange_strong(waiting, nullptr, std::memory_order_acq_rel)) return false;
    track = waiting;
    stamp = s;
    return true;
  }

  bool waiting() const { return track_.load(std::memory_order_acquire) != nullptr; }

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<Track*> track_{nullptr};
  std::atomic<int32_t> stamp_{0};
};

}  // namespace solvane
