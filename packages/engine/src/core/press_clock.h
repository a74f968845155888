#pragma once

#include <cmath>
#include <cstring>

namespace solvane {

// The press clock: the monotonic time, in microseconds, at which the block boundary being
// rendered is heard, less the press lead. Commands carry the time of the user's press; against
// this clock the engine tells how long ago, in heard time, the press was. It lives in the State,
// so a rewind takes it back with everything else. Audio thread.
class PressClock {
 public:
  // A press acts on the boundary heard at least this long after it.
  static constexpr double kLead = 40000;

  // At each application of inputs, for the boundary heard at `now`. Small differences from the
  // clock as rendering advanced it are jitter of the device clock: the clock glides toward them.
  void apply(double now, int rate) {
    const double base = std::round(now) - kLead;
    if (has_ && std::fabs(base - base_) <= 20000) {
      const double w = static_cast<double>(framesSinceApply_) / (rate * 0.2);
      base_ = w >= 1 ? base : base_ + w * (base - base_);
    } else {
      base_ = base;
      has_ = true;
    }
    framesSinceApply_ = 0;
  }

  // Rendering moves it on.
  void advance(int frames, int rate) {
    base_ += frames * 1e6 / rate;
    framesSinceApply_ += frames;
  }

  double base() const { return base_; }
  bool hasBase() const { return has_; }
  // Whether the flag holds a bool's byte: a clock copied from another machine's bytes is
  // checked before it is read.
  bool flagValid() const {
    unsigned char b = 0;
    std::memcpy(&b, &has_, 1);
    return b <= 1;
  }
  long long framesSinceApply() const { return framesSinceApply_; }

  // A clock as a start snapshot stored it.
  void restore(double base, bool has, long long framesSinceApply) {
    base_ = base;
    has_ = has;
    framesSinceApply_ = framesSinceApply;
  }

  // How long before the boundary, in seconds, a press at `at` was heard to happen; 0 for no
  // time or an implausible one.
  double delay(long long at, double latency) const {
    if (at <= 0) return 0;
    const double d = (base_ + kLead + latency - static_cast<double>(at)) / 1e6;
    return d > 0 && d < latency / 1e6 + 0.5 ? d : 0;
  }

 private:
  double base_ = 0;
  bool has_ = false;
  long long framesSinceApply_ = 0;
};

}  // namespace solvane
