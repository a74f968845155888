#pragma once

#include <atomic>
#include <cstdint>

namespace solvane {

// Decoded 16-bit stereo PCM with a beat grid and up to eight stems. Filled on one JVM thread
// while the audio thread may already read it: data is written first, then `filled` is
// advanced with a release store. Reference counted; the audio thread never drops the last
// reference (it retires tracks to the engine instead).
class Track {
 public:
  static constexpr int kMaxStems = 8;

  // JVM threads. Returns null for a rate of 0 or less or when the buffer cannot be allocated.
  // The new track holds one reference.
  static Track* create(long long frames, int rate, double bpm, double firstBeatMs);

  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // JVM threads. Ignored unless bpm is finite and above 0 and firstBeatMs is finite.
  void setGrid(double bpm, double firstBeatMs);

  // One writer thread at a time. Copies at most the room left; returns frames taken.
  long long append(const int16_t* frames, long long count);

  // For decoders that write straight into the buffer: the writable tail after `filled`.
  int16_t* writeCursor() { return samples_ + 2 * filled_.load(std::memory_order_relaxed); }
  long long room() const { return capacity_ - filled_.load(std::memory_order_relaxed); }
  // Publishes `count` frames already written at writeCursor(); clamped to the room left.
  void commit(long long count);

  void finish() { finished_.store(true, std::memory_order_release); }

  bool expectStems(unsigned mask);
  bool attachStem(int index, Track* stem);
  unsigned stemsReady() const;
  Track* stem(int index) const {
    return static_cast<unsigned>(index) < kMaxStems ? stems_[index].load(std::memory_order_acquire) : nullptr;
  }

  void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  // Never on the audio thread: the last release frees.
  void release();

  const int16_t* samples() const { return samples_; }
  long long capacity() const { return capacity_; }
  long long filled() const { return filled_.load(std::memory_order_acquire); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  int rate() const { return rate_; }
  double bpm() const { return bpm_.load(std::memory_order_acquire); }
  double firstBeatMs() const { return firstBeat_.load(std::memory_order_acquire); }
  bool hasGrid() const { return bpm() > 0; }
  int references() const { return references_.load(std::memory_order_acquire); }
  long long id() const { return id_; }
  unsigned expectedStems() const { return expectedStems_.load(std::memory_order_acquire); }

 private:
  Track(long long capacity, int rate);
  ~Track();

  int16_t* samples_ = nullptr;
  long long capacity_ = 0;
  std::atomic<long long> filled_{0};
  std::atomic<bool> finished_{false};
  int rate_ = 0;
  std::atomic<double> bpm_{0};
  std::atomic<double> firstBeat_{0};
  std::atomic<int> references_{1};
  long long id_ = 0;
  std::atomic<unsigned> expectedStems_{0};
  std::atomic<Track*> stems_[kMaxStems] = {};
};

}  // namespace solvane
