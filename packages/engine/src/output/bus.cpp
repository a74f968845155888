#include "output/bus.h"

#include <algorithm>
#include <cmath>

namespace solvane {

namespace {
// Unkeyed readers keep away from the slots the writer reaches next.
constexpr long long kReadable = kBusFrames - kReadMargin;

size_t slotOf(long long block) { return static_cast<size_t>(block % kBusBlocks); }
size_t indexOf(long long f) { return static_cast<size_t>(f % kBusFrames) * 2; }

short toShort(float x) {
  const float clamped = std::clamp(x, -1.0f, 1.0f);
  return static_cast<short>(std::nearbyint(clamped * 32767.0f));
}
}  // namespace

Bus::Bus(bool keyed) : keyed_(keyed), samples_(new std::atomic<float>[kBusFrames * 2]) {
  for (int i = 0; i < kBusFrames * 2; ++i) samples_[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
  for (int s = 0; s < kBusBlocks; ++s) {
    blockOf_[s].store(-1, std::memory_order_relaxed);
    generationOf_[s].store(0, std::memory_order_relaxed);
  }
}

void Bus::store(long long f, float left, float right) {
  const size_t i = indexOf(f);
  // Release: a keyed reader that sees a new sample also sees the slot emptied before it.
  samples_[i].store(left, std::memory_order_release);
  samples_[i + 1].store(right, std::memory_order_release);
}

void Bus::write(const float* frames, int count) {
  const long long head = written_.load(std::memory_order_relaxed);
  // The furthest mark moves first: readers must stop trusting a slot before it is overwritten.
  if (head + count > furthest_.load(std::memory_order_relaxed)) furthest_.store(head + count, std::memory_order_release);
  for (int k = 0; k < count; ++k) store(head + k, frames[2 * k], frames[2 * k + 1]);
  written_.store(head + count, std::memory_order_release);
}

void Bus::restartAt(long long frame) {
  // The furthest mark moves first, as for a write: it puts every frame before `frame` out of
  // reach, and none from there on.
  furthest_.store(frame + kReadable, std::memory_order_release);
  written_.store(frame, std::memory_order_release);
}

bool Bus::slotHolds(long long block) const { return blockOf_[slotOf(block)].load(std::memory_order_acquire) == block; }

bool Bus::writeBlock(long long block, unsigned generation, const short* samples) {
  if (block < 0 || block > kMaxBlock) return false;
  const long long head = written_.load(std::memory_order_relaxed) / kBlockFrames;
  if (block > head + kStreamWindow - 1) {
    // One far block may be a stray; a second one near it confirms the jump.
    if (pendingJump_ < 0 || std::llabs(pendingJump_ - block) > kStreamWindow - 1) {
      pendingJump_ = block;
      return false;
    }
    pendingJump_ = -1;
  }
  if (block < head - kStreamWindow) return true;
  const uint32_t newest = static_cast<uint32_t>(generation_);
  if (generation_ != 0 && olderGeneration(generation, newest) && block > generationStart_) return true;
  const size_t s = slotOf(block);
  if (slotHolds(block) &&
      !olderGeneration(static_cast<uint32_t>(generationOf_[s].load(std::memory_order_relaxed)), generation)) {
    return true;
  }

  blockOf_[s].store(-1, std::memory_order_relaxed);
  const long long first = block * kBlockFrames;
  for (int k = 0; k < kBlockFrames; ++k) {
    store(first + k, samples[2 * k] / 32768.0f, samples[2 * k + 1] / 32768.0f);
  }
  generationOf_[s].store(static_cast<int32_t>(generation), std::memory_order_relaxed);
  blockOf_[s].store(block, std::memory_order_release);

  if (generation_ == 0 || olderGeneration(newest, generation)) {
    if (generation_ != 0) {
      // The older generation's future is stale now that a newer one took over.
      for (long long b = block + 1; b < head && b <= block + kBusBlocks; ++b) {
        const size_t t = slotOf(b);
        if (blockOf_[t].load(std::memory_order_relaxed) == b &&
            olderGeneration(static_cast<uint32_t>(generationOf_[t].load(std::memory_order_relaxed)), generation)) {
          blockOf_[t].store(-1, std::memory_order_release);
        }
      }
    }
    generation_ = static_cast<int32_t>(generation);
    generationStart_ = block;
  }
  written_.store(std::max(written_.load(std::memory_order_relaxed), (block + 1) * kBlockFrames),
                 std::memory_order_release);
  return true;
}

bool Bus::frame(long long f, float& left, float& right) const {
  if (f < 0) return false;
  const size_t i = indexOf(f);
  if (keyed_) {
    const long long block = f / kBlockFrames;
    if (!slotHolds(block)) return false;
    // A writer may have taken the slot while we copied: check the key again (the acquire
    // loads keep that check after the copy).
    left = samples_[i].load(std::memory_order_acquire);
    right = samples_[i + 1].load(std::memory_order_acquire);
    return blockOf_[slotOf(block)].load(std::memory_order_relaxed) == block;
  }
  // Frames a rewind discarded lie at or beyond the head; those before it whose slots the
  // discarded render reached are older than the furthest mark allows.
  const long long head = written();
  if (f >= head || f < furthest_.load(std::memory_order_acquire) - kReadable) return false;
  left = samples_[i].load(std::memory_order_relaxed);
  right = samples_[i + 1].load(std::memory_order_relaxed);
  return true;
}

bool Bus::readBlock(long long block, short* out) const {
  if (block < 0 || block > kMaxBlock) return false;
  const long long first = block * kBlockFrames;
  for (int k = 0; k < kBlockFrames; ++k) {
    float left = 0;
    float right = 0;
    if (!frame(first + k, left, right)) return false;
    out[2 * k] = toShort(left);
    out[2 * k + 1] = toShort(right);
  }
  return true;
}

}  // namespace solvane
