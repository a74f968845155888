#pragma once

#include <atomic>
#include <cstdint>

namespace solvane {

// The replay heard now: written by the audio thread at each publish, read by any thread. The
// id with its status is one word; the elapsed frames may be a block apart from them.
class PublishedTape {
 public:
  // Status values.
  static constexpr int32_t kWaiting = 1;  // for the anchor
  static constexpr int32_t kPlaying = 2;
  static constexpr int32_t kPast = 3;     // past its length

  void publish(int32_t id, int32_t status, int64_t elapsed) {
    elapsed_.store(elapsed, std::memory_order_relaxed);
    idStatus_.store(static_cast<uint64_t>(static_cast<uint32_t>(id)) << 32 | static_cast<uint32_t>(status),
                    std::memory_order_release);
  }
  void read(int32_t& id, int32_t& status, int64_t& elapsed) const {
    const uint64_t word = idStatus_.load(std::memory_order_acquire);
    id = static_cast<int32_t>(static_cast<uint32_t>(word >> 32));
    status = static_cast<int32_t>(static_cast<uint32_t>(word));
    elapsed = elapsed_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<uint64_t> idStatus_{0};
  std::atomic<int64_t> elapsed_{0};
};

}  // namespace solvane
