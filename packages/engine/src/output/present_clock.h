#pragma once

namespace solvane {

// Smooths the time a device reports for the first frame of each buffer: reports within 5 ms
// of the prediction from the previous one only nudge it (2 %), larger ones are taken as they
// come. Used by the one thread that renders.
class PresentClock {
 public:
  double update(long long frame, double reported, double rate) {
    double result = reported;
    if (valid_) {
      const double predicted = time_ + static_cast<double>(frame - frame_) * 1000000.0 / rate;
      const double error = reported - predicted;
      if (error >= -5000 && error <= 5000) result = predicted + 0.02 * error;
    }
    valid_ = true;
    frame_ = frame;
    time_ = result;
    return result;
  }
  void invalidate() { valid_ = false; }

 private:
  bool valid_ = false;
  long long frame_ = 0;
  double time_ = 0;
};

}  // namespace solvane
