#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/engine_rate.h"
#include "output/reader.h"

namespace solvane {

class Outputs;

// Where a stereo pair plays from and to, and its code (channel × 2 + source), which is how the
// pair table stores it and how reader slots recognise a pair across calls.
struct PairRoute {
  enum Source : int { kMain = 0, kCue = 1 };
  int channel;    // first channel of the pair
  Source source;  // the bus it plays

  int code() const { return channel * 2 + source; }
  static PairRoute of(int code) { return {code / 2, static_cast<Source>(code & 1)}; }
};

// One configured output: a device (0 follows the default, n >= 1 is entry n of the backend's
// device table), the channel count it opens with, and up to 8 stereo pairs.
struct OutputSpec {
  static constexpr int kMaxPairDelay = 500000;  // µs
  struct Pair {
    int channel = 0;  // first channel of the pair
    int source = 0;   // 0 main bus, 1 cue bus
    int delay = 0;    // µs, -kMaxPairDelay..kMaxPairDelay
  };
  int device = 0;
  int channels = 2;
  std::vector<Pair> pairs;
};

// One device output. The base class is what an output without a backend is: a placeholder
// that never opens. Device kinds override the stream operations.
//
// The pair table is rewritten by JVM threads while the device thread plays, so its entries
// are atomics and setLayout orders its writes (count lowered first, entries, count last).
// Reader slots, gain and the device-side fields belong to the device thread; the heal fields
// to the Outputs lock.
class Output {
 public:
  static constexpr int kMaxPairs = 8;
  static constexpr int kSlots = 8;
  static constexpr double kNoDelay = 1e12;

  explicit Output(const OutputSpec& spec);
  virtual ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Stream operations, JVM threads (under the Outputs lock).
  virtual void close() {}
  virtual bool running() const { return false; }
  virtual int rate() const { return kEngineRate; }
  virtual bool isOpen() const { return false; }
  virtual bool openStream() { return false; }

  // Resets the device-thread state and opens the stream; true when it is (already) open.
  bool open();
  // JVM threads, while the device thread may play.
  void setLayout(const OutputSpec& spec);
  // Device thread, once per callback: binds every pair to a reader slot, writing the slot of
  // pair p into pairSlot[p].
  void slots(const int* codes, int count);

  int device() const { return device_; }
  int channels() const { return channels_; }

  // The device table number of the endpoint opened (0 when following the default).
  std::atomic<int> resolvedDevice{0};
  // Device underruns since open, counted by the backend; -1 until known.
  std::atomic<int> underruns{-1};

  // The pair table: each pair's route code (PairRoute) and delay.
  std::atomic<int> pairCount{0};
  std::atomic<int> pairCodes[kMaxPairs] = {};
  std::atomic<int> pairDelays[kMaxPairs] = {};
  std::atomic<long long> chirpStart[kMaxPairs];
  std::atomic<unsigned> chirpSeed[kMaxPairs] = {};

  // Reader slots (device thread; slotActive is also read by status).
  int slotCode[kSlots];
  long long slotDelayFrames[kSlots];
  double slotDelay[kSlots];
  Reader readers[kSlots];
  int pairSlot[kMaxPairs] = {};
  int slotIdle[kSlots] = {};
  std::atomic<bool> slotActive[kSlots] = {};

  // ms from a callback to when its first frame is heard; -1 before the first callback.
  std::atomic<double> latency{-1};
  float gain = -1;  // -1: take the target at once

  // Underrun watch (under the Outputs lock).
  int healCount = -1;
  double healTime = 0;
  int healStreak = 0;
  double lastHeal = -1e18;

 private:
  void forgetSlot(int s);

  const int device_;
  const int channels_;
};

// The device side of the outputs: the audio system's implementation of one output, and a
// place to report trouble.
class Backend {
 public:
  virtual ~Backend() = default;
  // Makes an output (not yet open) for this configuration, serving `outputs`.
  virtual std::unique_ptr<Output> make(Outputs& outputs, const OutputSpec& spec) = 0;
  virtual void warn(const char*) {}
};

}  // namespace solvane
