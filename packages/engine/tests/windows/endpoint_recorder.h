#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace solvane::testing {

// Records a capture endpoint (a sink's monitor, under Wine) through WASAPI in a thread, each
// packet dated by the performance-counter time the capture client gives it, so that onsets map to
// the monotonic clock the engine uses. Read results after stop().
class EndpointRecorder {
 public:
  // The capture endpoint whose friendly name is `name`.
  explicit EndpointRecorder(const std::wstring& name);
  ~EndpointRecorder();
  EndpointRecorder(const EndpointRecorder&) = delete;
  EndpointRecorder& operator=(const EndpointRecorder&) = delete;

  bool recording() const { return started_; }
  void stop();
  // The monotonic time (µs) of the first frame after `from` (µs) whose left sample exceeds
  // `threshold` in magnitude; -1 when there is none.
  double onset(float threshold, double from = 0) const;
  // Whether the sink played exact silence somewhere in [from, to) (µs): two zero samples in a
  // row, which no tone or noise has. A busy machine makes the server skip a stream that way.
  bool skipped(double from, double to) const;
  const std::vector<float>& left() const { return left_; }
  double timeOf(size_t frame) const;

 private:
  struct Packet {
    size_t first;  // index of its first frame in left_
    double time;   // µs; negative when the packet carried no time
  };
  void run(const std::wstring& name, std::promise<bool>& started);

  std::atomic<bool> stop_{false};
  bool started_ = false;
  std::thread thread_;
  std::vector<float> left_;
  std::vector<Packet> packets_;
};

// The capture endpoints' friendly names.
std::vector<std::wstring> captureEndpoints();

}  // namespace solvane::testing
