#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "output/output.h"

namespace solvane {

class VirtualStream;

// A backend that needs no sound server: endpoints (virtual sinks) that mix the streams open
// on them, driven by a clock the caller controls. With advance() the caller is the device
// (deterministic tests); with startPaced() a device thread plays one period at a time on the
// monotonic clock and can write the default endpoint's mix into a WAV file (the offline demo).
//
// Device numbers: 0 follows the default endpoint, n >= 1 is endpoints[n - 1].
class VirtualDevice : public Backend {
 public:
  struct Endpoint {
    int rate = 48000;
    int channels = 2;
  };
  static constexpr int kMaxStreams = 32;
  static constexpr int kMaxFrames = 4800;  // per stream and call of the device

  explicit VirtualDevice(std::vector<Endpoint> endpoints, double latencyMicros = 10000);
  ~VirtualDevice() override;

  std::unique_ptr<Output> make(Outputs& outputs, const OutputSpec& spec) override;
  void warn(const char* message) override;

  // Manual clock (one thread plays both the JVM and the device): serves every open stream
  // once with the frames `micros` holds at its endpoint's rate, then moves the clock on.
  void advance(double micros);
  double now() const { return clock_; }
  // What endpoint n (1-based) played so far, interleaved at its channel count (manual clock).
  const std::vector<float>& captured(int endpoint) const { return endpoints_[static_cast<size_t>(endpoint - 1)].mix; }

  // Paced clock: a device thread plays `periodMicros` at a time until stop(); with a path,
  // the default endpoint's mix goes into that 16-bit WAV file. False if the file can't be made.
  bool startPaced(double periodMicros, const char* wavPath);
  void stop();

  // Makes endpoint n the default: streams following the default stop running.
  void setDefault(int endpoint);
  // A device in trouble: every open stream counts `count` more underruns.
  void glitch(int count);
  // Streams opened so far.
  int opens() const { return opens_.load(); }
  int defaultEndpoint() const { return defaultEndpoint_.load(); }
  int defaultGeneration() const { return defaultGeneration_.load(); }
  int endpointCount() const { return static_cast<int>(endpoints_.size()); }
  double latencyMicros() const { return latencyMicros_; }

  // VirtualStream's side.
  bool attach(VirtualStream* stream);
  void detach(VirtualStream* stream);
  int rateOf(int endpoint) const { return endpoints_[static_cast<size_t>(endpoint - 1)].config.rate; }
  int channelsOf(int endpoint) const { return endpoints_[static_cast<size_t>(endpoint - 1)].config.channels; }

 private:
  struct EndpointState {
    Endpoint config;
    double pending = 0;  // fractional frames not yet played
    std::vector<float> mixBuffer;
    std::vector<float> mix;
  };

  void play(double now, double micros);
  void playEndpoint(int number, double now, int frames);
  void runPaced(double periodMicros);
  void writeWav(const float* samples, int frames, int channels);
  void finishWav();

  std::vector<EndpointState> endpoints_;
  const double latencyMicros_;
  double clock_ = 1000000;
  std::atomic<int> defaultEndpoint_{1};
  std::atomic<int> defaultGeneration_{0};
  std::atomic<VirtualStream*> streams_[kMaxStreams] = {};
  // A stream is detached only when no play is using it.
  std::atomic<bool> playing_{false};
  std::atomic<long long> plays_{0};
  std::atomic<int> opens_{0};

  std::thread thread_;
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  bool capture_ = true;
  std::FILE* wav_ = nullptr;
  std::vector<short> wavBuffer_;
  long long wavFrames_ = 0;
};

}  // namespace solvane
