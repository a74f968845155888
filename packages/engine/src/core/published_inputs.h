#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

#include "core/inputs.h"

namespace solvane {

// The control values of the block being heard, with its clock and pause: written by the audio
// thread at each publish, read by JVM threads under a sequence counter (odd while a write is
// under way). Stored as relaxed-atomic words: a plain copy under a sequence lock would be a
// data race.
class PublishedInputs {
 public:
  // Audio thread.
  void publish(const Inputs& inputs, int64_t clock, bool paused) {
    clock_.store(clock, std::memory_order_relaxed);
    paused_.store(paused, std::memory_order_relaxed);
    uint32_t words[kWords];
    std::memcpy(words, &inputs, sizeof words);
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees any new word also sees the odd counter.
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  // JVM threads; retries while the audio thread writes.
  Inputs read() const {
    uint32_t words[kWords];
    for (;;) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if (before & 1) continue;
      // Acquire loads keep the second read of the counter after the words.
      for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) break;
    }
    Inputs inputs;
    std::memcpy(&inputs, words, sizeof inputs);
    return inputs;
  }

  // JVM threads: like read, but gives up (false) after a bounded number of tries, the later
  // ones after yielding the processor.
  bool tryRead(Inputs& out) const {
    uint32_t words[kWords];
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (attempt >= kSpins) std::this_thread::yield();
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if (before & 1) continue;
      for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) != before) continue;
      std::memcpy(&out, words, sizeof out);
      return true;
    }
    return false;
  }

  int64_t clock() const { return clock_.load(std::memory_order_relaxed); }
  bool paused() const { return paused_.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kWords = sizeof(Inputs) / 4;
  static constexpr int kAttempts = 4096;
  static constexpr int kSpins = 16;
  std::atomic<int64_t> clock_{0};
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint32_t> words_[kWords] = {};
};

}  // namespace solvane
