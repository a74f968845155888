#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "output/output.h"

namespace solvane {

class Outputs;

namespace wasapi {
struct Session;
}

// One output as a shared-mode WASAPI render stream with a device thread of its own, woken by
// the device's event. Low-latency mode (the device's own mix format and a small period) when
// the device already mixes 48000 Hz float at the output's width and allows it; otherwise a
// 10 ms stream that Windows converts.
class WasapiStream : public Output {
 public:
  WasapiStream(Outputs& outputs, const OutputSpec& spec) : Output(spec), outputs_(outputs) {}
  ~WasapiStream() override { close(); }

  // JVM threads (under the Outputs lock).
  void close() override;
  bool running() const override;
  bool isOpen() const override { return thread_.joinable(); }
  // Blocks until the device thread has opened the device or given up.
  bool openStream() override;

  // The device thread's wake-ups by the device since open, and whether the open stream runs in
  // low-latency mode; for status and tests.
  std::atomic<long long> wakeups{0};
  std::atomic<bool> lowLatency{false};

 private:
  void run(std::promise<bool>& opened);
  bool openDevice(wasapi::Session& s);
  bool initializeLowLatency(wasapi::Session& s);
  void play(wasapi::Session& s);
  // Logs the failed step once per distinct error of the device; false.
  bool fail(const char* step, HRESULT result);
  std::atomic<long>& lastError();

  Outputs& outputs_;
  std::thread thread_;
  HANDLE stopEvent_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  int generation_ = 0;
  std::atomic<long> ownError_{0};
  // Device thread.
  double streamLatency_ = 0;  // µs
};

}  // namespace solvane
