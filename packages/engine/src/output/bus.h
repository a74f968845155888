#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace solvane {

// Block arithmetic shared by the render stage, the buses and the outputs: block n covers
// frames 240n .. 240n + 239, counted from the start of playback.
constexpr int kBlockFrames = 240;
constexpr long long kMaxBlock = 1LL << 40;

// The ring holds everything an output may still read, at 48000 Hz: the past up to the longest
// delay (an output delay of 10 s plus a pair delay of 0.5 s), the future rendered ahead (2 s),
// and the margin readers keep from the slots the writer reaches next.
constexpr int kLongestDelayFrames = 504000;
constexpr int kRenderAheadFrames = 96000;
constexpr int kReadMargin = 4096;
constexpr int kBusBlocks = 2560;  // 12.8 s
constexpr int kBusFrames = kBlockFrames * kBusBlocks;
static_assert(kBusFrames >= kLongestDelayFrames + kRenderAheadFrames + kReadMargin + kBlockFrames);
// A stream's blocks are taken within 1024 blocks of the head (far jumps need confirming).
constexpr int kStreamWindow = 1024;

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
  // Render thread: moves the head back to a block boundary it rendered before (a rewind). What
  // lies beyond it is discarded; the slots it overwrote while rendering ahead stay unreadable.
  void rewindTo(long long frame) { written_.store(frame, std::memory_order_release); }
  // Render thread: writing continues at `frame` (a block boundary), earlier or later than the
  // head; nothing written before stays readable.
  void restartAt(long long frame);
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
  // Unkeyed: one past the furthest frame ever written; a rewind does not move it back.
  std::atomic<long long> furthest_{0};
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
