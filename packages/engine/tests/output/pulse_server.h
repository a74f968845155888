#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace solvane::testing {

// The private sound server the test command starts (pulse-server, a CTest fixture): points
// the client library at it and runs pactl against it.
class PulseServer {
 public:
  PulseServer();
  // Runs pactl with these arguments; its standard output.
  std::string pactl(const std::string& arguments) const;
  // Loads a null sink described by its name, with more space-separated sink properties;
  // returns the module index for unloading.
  int loadSink(const std::string& name, int rate, const std::string& format, int channels,
               const std::string& properties = "") const;
  void unload(int module) const;
};

// Records a sink's monitor in a thread, so that onsets map to the monotonic clock the engine
// uses. A 5 ms chunk arrives as soon as the sink has rendered it, or later when the reader was
// slow; so a chunk was rendered no later than its arrival and no later than 5 ms before the
// next chunk was (late arrivals only make sounds look later than they were). Read results
// after stop().
class MonitorRecorder {
 public:
  explicit MonitorRecorder(const std::string& sink);
  ~MonitorRecorder();
  void stop();
  // The monotonic time (µs) of the first frame after `from` (µs) whose left sample exceeds
  // `threshold` in magnitude; -1 when there is none.
  double onset(float threshold, double from = 0) const;
  // RMS of the left channel over [from, to) in µs.
  double rms(double from, double to) const;
  // Whether the sink played exact silence somewhere in [from, to) (µs): two zero samples in a
  // row, which no tone or noise has. A busy machine makes the server skip a stream that way.
  bool skipped(double from, double to) const;
  const std::vector<float>& left() const { return left_; }
  double timeOf(size_t frame) const;

 private:
  void run();

  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<float> left_;
  std::vector<double> ends_;  // when each chunk arrived, then when its last frame was rendered
};

}  // namespace solvane::testing
