#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/engine_rate.h"
#include "output/bus.h"
#include "output/output.h"
#include "output/present_clock.h"
#include "output/timeline.h"

namespace solvane {

class Ahead;
class Engine;

// Every output of one engine: the configured outputs, a hidden fallback on the default
// device that can drive the clock, the main and cue buses and the render-ahead stage. One
// output (the master) drives rendering from its device thread; the others follow the
// published timeline through clock-following readers.
//
// JVM threads call configure, maintain, status, chirp and stopAll, which take the lock;
// device threads call only serve, which never locks, allocates or waits.
//
// A receiver is an Outputs without an engine: no render stage and no master; its keyed buses
// and its timeline are filled by pushed stream blocks, and all its outputs follow that timeline.
class Outputs {
 public:
  static constexpr int kMaxOutputs = 16;
  static constexpr int kRate = kEngineRate;
  static constexpr double kMaxDelay = 10000000;

  struct Status {
    int device = 0;  // -1 for the fallback
    int resolvedDevice = 0;
    bool running = false;
    bool master = false;
    double latency = -1;  // ms
    double lag = 0;       // ms
    double peakLag = Reader::kNoPeak;
  };

  // Without an engine (a receiver) the buses are keyed and nothing renders; without a
  // backend outputs never open.
  Outputs(Engine* engine, Backend* backend);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // JVM threads.
  void configure(const std::vector<OutputSpec>& specs);
  void maintain();
  std::vector<Status> status();
  bool chirp(int device, int channel, long long frame, unsigned seed);
  bool levels(double time, unsigned char* out) const;
  void setGain(float gain, double seconds);
  void setDelay(double micros);
  double delay() const { return delay_.load(std::memory_order_relaxed); }
  void setStreaming(bool on) { streaming_.store(on, std::memory_order_relaxed); }
  void stopAll();

  // Streaming, JVM threads. A rendered block of bus 0 (main) or 1 (cue) as 480 samples, with
  // its generation and the time its first frame is heard; false when it is not available (no
  // render stage, not rendered, overwritten, being rendered again, or no timeline yet).
  bool readBlock(int source, long long block, short* out, double& time, unsigned& generation) const;
  // A block from a stream into a receiver's bus; ignored on an engine's own outputs.
  void pushBlock(int source, long long block, unsigned generation, double time, const short* samples);
  // The blocks both buses hold up to: rendered ones, or on a receiver pushed ones.
  long long blocksReady() const;
  // The earliest block rendered again since the last call; -1 when none or without a render stage.
  long long takeRewound();

  // Carry, JVM threads. wantCarry asks the render stage for the state of the next unplayed
  // block; takeCarry gives it as a blob once the master has played a callback since (empty
  // before, or when the echo lines have moved on too far since to copy their tails).
  void wantCarry();
  std::vector<unsigned char> takeCarry();
  // The master renders nothing and plays silence until startFrom.
  void hold();
  // Continues from a carry blob on a held engine: renders on this thread from the carried
  // block until frame `frame` of the stream, heard at `time` (µs, this machine's clock) and
  // advancing at `rate` frames per second, is `lead` µs ahead of now; `shift` moves the blob's
  // clock times onto this machine's clock. Returns the frame the master plays first, heard
  // then as the stream would, or -1 with nothing changed and the engine still held.
  long long startFrom(const unsigned char* blob, size_t size, double shift, unsigned long long frame, double time,
                      double rate, double lead);
  bool held() const { return held_.load(std::memory_order_acquire); }

  // Any thread.
  bool started() const { return started_.load(std::memory_order_acquire); }
  long long liveFrame() const { return frame_.load(std::memory_order_acquire); }
  const Timeline& timeline() const { return timeline_; }
  const Bus& bus(int source) const { return source == 1 ? cue_ : main_; }
  Ahead* ahead() { return ahead_.get(); }

  // Device threads: fills one device buffer of `frames` interleaved frames of the output's
  // channel count; `present` is when its first frame is heard (µs, monotonic).
  void serve(Output& output, float* buffer, int frames, double now, double present);

 private:
  struct Retired {
    std::unique_ptr<Output> output;
    double time;
  };

  std::unique_ptr<Output> make(const OutputSpec& spec);
  void retire(std::unique_ptr<Output>& output, double now);
  void healLocked(double now);
  void maintainLocked(double now);
  // The master's part of a callback: renders and publishes; returns the first frame played.
  long long render(int frames, double now, double present);
  void playMaster(Output& output, float* buffer, int frames, long long first, const int* codes, const int* delays,
                  int count);
  void playFollowing(Output& output, float* buffer, int frames, double present, const int* codes, const int* delays,
                     int count);
  void mixShared(const Output& output, float* buffer, int frames, const int* codes, int count) const;
  void applyGain(Output& output, float* buffer, int frames) const;

  Engine* const engine_;
  Backend* const backend_;
  Bus main_;
  Bus cue_;
  Timeline timeline_;
  PresentClock clock_;  // the rendering thread's
  std::mutex lock_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::unique_ptr<Output> fallback_;
  std::vector<Retired> retired_;
  std::atomic<Output*> master_{nullptr};
  std::atomic<bool> resetClock_{false};
  std::atomic<double> delay_{0};
  std::atomic<bool> streaming_{true};
  // Serialises pushes: the keyed buses' writes and the last pushed block and generation.
  std::mutex pushLock_;
  long long lastPushedBlock_ = -1;
  unsigned lastPushedGeneration_ = 0;
  std::unique_ptr<Ahead> ahead_;
  // Serialises carry requests, holds and starts; never taken on a device thread.
  std::mutex carryLock_;
  // Held: the master leaves the engine alone (hold waits for a callback in progress).
  std::atomic<bool> held_{false};
  std::atomic<bool> startPending_{false};
  std::atomic<double> startTime_{0};
  std::atomic<long long> frame_{0};
  // Set while a device thread renders (taken with an exchange); sequentially consistent
  // against held_, so that a holder and the master never both go on.
  std::atomic<bool> rendering_{false};
  std::atomic<bool> started_{false};
  std::atomic<float> gainTarget_{1};
  std::atomic<float> gainStep_{1};
};

}  // namespace solvane
