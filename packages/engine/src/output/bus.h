#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace solvane {

// Block arithmetic shared by the render stage, the buses and the outputs: block n covers
// frames 240n .. 240n + 239, counted from the start of playback.
constexpr int kBlockFrames = 240;
constexpr int kBusBlocks = 1024;
constexpr int kBusFrames = kBlockFrames * kBusBlocks;
constexpr long long kMaxBlock = 1LL << 40;

// A ring of 1024 rendered stereo blocks. Unkeyed buses are written in sequence by the render
// stage; keyed buses block by block from a stream, each slot tagged with its block number
// and generation. Samples are relaxed atomics: other device threads read what the render
// thread wrote earlier, and the head or slot keys (acquire/release) say what is readable.
class Bus {
 public:
  explicit Bus(bool keyed);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Render thread: appends frames at the head and advances it.
  void write(const float* frames, int count);
  // Render thread: moves the head back to a block boundary it rendered before (a rewind).
  void rewindTo(long long frame) { written_.store(frame, std::memory_order_release); }
  // Stream thread (serialised by the caller): stores one block of 480 samples; false only
  // when the block is refused as a jump too far ahead.
  bool writeBlock(long long block, unsigned generation, const short* samples);

  // Any thread.
  bool frame(long long f, float& left, float& right) const;
  bool readBlock(long long block, short* out) const;
  long long written() const { return written_.load(std::memory_order_acquire); }
  bool keyed() const { return keyed_; }

 private:
  void store(long long f, float left, float right);
  bool slotHolds(long long block) const;

  const bool keyed_;
  std::unique_ptr<std::atomic<float>[]> samples_;
  std::atomic<long long> written_{0};
  std::atomic<long long> blockOf_[kBusBlocks];
  std::atomic<int32_t> generationOf_[kBusBlocks];
  // Keyed writes only, under the caller's serialisation.
  int32_t generation_ = 0;
  long long generationStart_ = 0;
  long long pendingJump_ = -1;
};

// Wrap-safe: whether generation a is older than b.
inline bool olderGeneration(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace solvane
