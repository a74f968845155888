#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/command.h"

namespace solvane {

// Many producers serialised by a mutex, one lock-free consumer (the audio thread).
// Indices only grow; a full queue drops the new command.
class CommandQueue {
 public:
  static constexpr uint32_t kCapacity = 1024;

  // JVM threads. False when the queue was full.
  bool push(const Cmd& cmd) {
    std::lock_guard<std::mutex> lock(producers_);
    const uint32_t write = write_.load(std::memory_order_relaxed);
    if (write - read_.load(std::memory_order_acquire) >= kCapacity) return false;
    records_[write % kCapacity] = cmd;
    write_.store(write + 1, std::memory_order_release);
    return true;
  }

  // Audio thread only, never blocks.
  uint32_t readIndex() const { return read_.load(std::memory_order_relaxed); }
  uint32_t writeIndex() const { return write_.load(std::memory_order_acquire); }
  const Cmd& at(uint32_t index) const { return records_[index % kCapacity]; }
  void consumeTo(uint32_t index) { read_.store(index, std::memory_order_release); }

  bool empty() const { return readIndex() == writeIndex(); }

 private:
  Cmd records_[kCapacity];
  alignas(64) std::atomic<uint32_t> write_{0};
  alignas(64) std::atomic<uint32_t> read_{0};
  std::mutex producers_;
};

}  // namespace solvane
