/*
 * Owns one track's sample buffer and its lifetime. The private constructor allocates interleaved
 * stereo storage, create() checks the rate and the allocation, and release() frees the track and
 * the stems it holds once the count reaches zero. Writers either append() copies, or write at
 * writeCursor() and then commit(). Both advance filled_ with a release store only after the bytes
 * are in place. Stems take two steps: expectStems() fixes the mask once, then attachStem() fills
 * each expected slot once, and stemsReady() reports the mask only when every expected stem is
 * allocated and finished.
 */
#include "core/track.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace solvane {

namespace {
// fetch_add hands each track a distinct id; no other data is ordered by it, so relaxed order is
// enough.
std::atomic<long long> nextTrackId{1};
}

// Capacity is raised to at least one frame. If the byte count (two samples per frame) would not
// fit in size_t, or new fails, samples_ stays null and capacity_ becomes 0. create() takes that as
// failure.
Track::Track(long long capacity, int rate)
    : capacity_(std::max(capacity, 1LL)), rate_(rate), id_(nextTrackId.fetch_add(1, std::memory_order_relaxed)) {
  // A size too large to address fails like any other allocation.
  if (static_cast<unsigned long long>(capacity_) <= SIZE_MAX / (2 * sizeof(int16_t))) {
    samples_ = new (std::nothrow) int16_t[static_cast<size_t>(capacity_) * 2];
  }
  if (samples_ == nullptr) capacity_ = 0;
}

Track::~Track() { delete[] samples_; }

// A rate of 0 or less returns before any allocation. A failed buffer shows as capacity_ 0, and the
// half-built track is dropped through release(), which deletes it because it holds the only
// reference. A bpm that is not finite and positive stores 0, meaning no grid.
Track* Track::create(long long frames, int rate, double bpm, double firstBeatMs) {
  if (rate <= 0) return nullptr;
  auto* track = new (std::nothrow) Track(frames, rate);
  if (track == nullptr) return nullptr;
  if (track->capacity_ == 0) {
    track->release();
    return nullptr;
  }
  track->bpm_.store(std::isfinite(bpm) && bpm > 0 ? bpm : 0, std::memory_order_relaxed);
  track->firstBeat_.store(std::isfinite(firstBeatMs) ? firstBeatMs : 0, std::memory_order_relaxed);
  return track;
}

void Track::setGrid(double bpm, double firstBeatMs) {
  if (!std::isfinite(bpm) || bpm <= 0 || !std::isfinite(firstBeatMs)) return;
  // First beat before bpm: a reader sees at worst the new first beat with the old tempo.
  firstBeat_.store(firstBeatMs, std::memory_order_release);
  bpm_.store(bpm, std::memory_order_release);
}

long long Track::append(const int16_t* frames, long long count) {
  if (frames == nullptr || count <= 0) return 0;
  // Copies min(count, room()): count 1000 with room 600 copies 600 frames and returns 600.
  const long long taken = std::min(count, room());
  if (taken <= 0) return 0;
  std::memcpy(writeCursor(), frames, static_cast<size_t>(taken) * 2 * sizeof(int16_t));
  // With one writer the load-then-store cannot race; the release store publishes the memcpy to
  // readers that acquire filled().
  filled_.store(filled_.load(std::memory_order_relaxed) + taken, std::memory_order_release);
  return taken;
}

void Track::commit(long long count) {
  // A negative count publishes nothing, and an oversized one stops at capacity.
  const long long taken = std::clamp(count, 0LL, room());
  filled_.store(filled_.load(std::memory_order_relaxed) + taken, std::memory_order_release);
}

bool Track::expectStems(unsigned mask) {
  // Only the eight stem bits count, and a zero mask is refused. The swap from 0 means the mask is
  // set once; a second call fails even with the same mask.
  mask &= 0xFFu;
  if (mask == 0) return false;
  unsigned expected = 0;
  return expectedStems_.compare_exchange_strong(expected, mask, std::memory_order_acq_rel);
}

bool Track::attachStem(int index, Track* stem) {
  // The unsigned cast also rejects negative indexes.
  if (stem == nullptr || stem == this || static_cast<unsigned>(index) >= kMaxStems) return false;
  if ((expectedStems() & (1u << index)) == 0) return false;
  // The reference is taken before the swap, so a slot never holds an unreferenced stem. If the
  // slot was already taken, the extra reference is dropped again.
  stem->retain();
  Track* empty = nullptr;
  if (stems_[index].compare_exchange_strong(empty, stem, std::memory_order_acq_rel)) return true;
  stem->release();
  return false;
}

// Returns 0 until every expected stem is attached, allocated and finished. For mask 0b101, stems 0
// and 2 are checked and stem 1 is ignored.
unsigned Track::stemsReady() const {
  const unsigned mask = expectedStems();
  if (mask == 0) return 0;
  for (int k = 0; k < kMaxStems; ++k) {
    if ((mask & (1u << k)) == 0) continue;
    const Track* s = stem(k);
    if (s == nullptr || s->capacity() == 0 || !s->finished()) return 0;
  }
  return mask;
}

void Track::release() {
  // Only the call that takes the count from 1 to 0 goes on. It swaps each slot to null before
  // releasing it, so each stem loses exactly this track's reference.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (auto& slot : stems_) {
    if (Track* s = slot.exchange(nullptr, std::memory_order_acq_rel)) s->release();
  }
  delete this;
}

}  // namespace solvane
