#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace solvane::testing {

// The private sound server the test command starts for this test binary (pulse-server or
// pipewire-server, a CTest fixture): points the client libraries at it and runs pactl against
// it (PipeWire serves pactl through pipewire-pulse).
class PulseServer {
 public:
  PulseServer();
  // Whether the server under test is PipeWire rather than PulseAudio.
  static bool pipewire();
  // Runs pactl with these arguments; its standard output.
  std::string pactl(const std::string& arguments) const;
  // Loads a null sink described by its name, with more space-separated sink properties;
  // returns the module index for unloading. Format "float32le" or "s16le".
  int loadSink(const std::string& name, int rate, const std::string& format, int channels,
               const std::string& properties = "") const;
  void unload(int module) const;
  // Stops the server's daemons and starts them again; true when it is back.
  bool restart() const;
};

// Records a sink's monitor in a thread of its own. Every recorded frame is stamped with the
// monotonic time the server says the sink played it: PulseAudio's timing info of the record
// stream (how far it had written the stream at its timestamp, and the monitored sink's and the
// monitor's latencies), or PipeWire's graph timing of a capture stream (when the cycle that
// carried the frame began). Read results after stop().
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
  // On PipeWire, a cycle the graph skipped counts too.
  bool skipped(double from, double to) const;
  const std::vector<float>& left() const { return left_; }
  double timeOf(size_t frame) const;

  // The recording side (its thread): a run of frames and when the first of them was played.
  void take(const float* frames, size_t count, double firstPlayed);

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<float> left_;
  struct Run {
    size_t first;
    double time;
  };
  std::vector<Run> runs_;
};

}  // namespace solvane::testing
