// The effect signal of each kind: what an active unit makes of its input before the wet mix.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/beat_fx.h"
#include "core/ring.h"
#include "core/soft_clip.h"

namespace solvane {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Wraps into [0, period), because fmod keeps the sign of a negative sum; e.g. elapsed 2.5 and
// offset 0 with period 1 give 0.5, and a sum of -0.25 gives 0.75.
double phase(const FxUnit& u) {
  double p = std::fmod(u.elapsed + u.offset, u.period);
  return p < 0 ? p + u.period : p;
}

// Reads and writes of one capture buffer: the unit's own frames, else the pass's history.
class Capture {
 public:
  // Holds raw pointers into the pass's rings and the bus; the ownership stays with FxLines and
  // FxBus.
  Capture(const FxLines& lines, FxBus& bus, int pass, int index)
      : own_(lines.capture[pass][index].get()), history_(lines.history[pass].get()), length_(lines.frames),
        bus_(bus), index_(index) {}

  void write(const float x[2]) {
    const int64_t now = bus_.frame;
    // Writes on consecutive frames extend one own range; after a gap the range restarts at this
    // frame, so older own contents fall back to reading history.
    if (bus_.ownTo[index_] != now) bus_.ownFrom[index_] = now;
    bus_.ownTo[index_] = now + 1;
    float* w = ringAt(own_, length_, now);
    w[0] = x[0];
    w[1] = x[1];
  }

  // `back` frames before the current frame, linearly interpolated.
  void read(double back, float out[2]) const {
    const double at = static_cast<double>(bus_.frame) - back;
    const double floor = std::floor(at);
    const auto i = static_cast<int64_t>(floor);
    const auto x = static_cast<float>(at - floor);
    float a[2], b[2];
    tap(i, a);
    tap(i + 1, b);
    out[0] = a[0] + (b[0] - a[0]) * x;
    out[1] = a[1] + (b[1] - a[1]) * x;
  }

 private:
  void tap(int64_t f, float out[2]) const {
    // Frames before captureFrom, or after the current one (i + 1 when back is under a frame), read
    // as silence.
    if (f < bus_.captureFrom || f > bus_.frame) {
      out[0] = out[1] = 0;
      return;
    }
    const bool own = f >= bus_.ownFrom[index_] && f < bus_.ownTo[index_];
    const float* p = ringAt(own ? own_ : history_, length_, f);
    out[0] = p[0];
    out[1] = p[1];
  }

  float* own_;
  float* history_;
  int64_t length_;
  FxBus& bus_;
  int index_;
};

}  // namespace

void BeatFx::effectSignal(const FxUnit& u, int kind, int pass, FxBus& bus, double beat, const float x[2], float e[2]) {
  // The 3 ms ramp in frames and in beats, since `beat` is frames per beat; at 48000 with
  // 24000-frame beats that is 144 frames, or 0.006 beats.
  const double ramp = 0.003 * rate_;
  const double rampBeats = ramp / beat;
  const double p = phase(u);
  const double half = u.period / 2;
  // Reads reach back at most 8 s, within the 12 s rings.
  const double maxBack = 8.0 * rate_;
  e[0] = x[0];
  e[1] = x[1];
  auto capture = [&] { return Capture(lines_, bus, pass, traitsOf(kind).capture); };
  switch (static_cast<FxKind>(kind)) {
    case FxKind::kHalfRepeat: {  // the second half of each period repeats the first
      Capture c = capture();
      c.write(x);
      float d[2];
      c.read(std::min(maxBack, half * beat), d);
      // The first half fades from the delayed signal to dry over the ramp, and the second half
      // fades back in to the copy from half a period earlier.
      const double w = p < half ? std::max(0.0, 1 - p / rampBeats) : std::min(1.0, (p - half) / rampBeats);
      for (int ch = 0; ch < 2; ++ch) e[ch] = x[ch] + (d[ch] - x[ch]) * static_cast<float>(w);
      break;
    }
    case FxKind::kSilence:
      e[0] = e[1] = 0;
      break;
    case FxKind::kRoll: {  // from the first boundary on, the period before it repeats
      Capture c = capture();
      const auto n = static_cast<double>(u.elapsedFrames);
      if (n >= u.firstBoundary) {
        float d[2];
        c.read(std::min(maxBack, u.periodFrames), d);
        const auto w = static_cast<float>(std::min(1.0, (n - u.firstBoundary) / ramp));
        for (int ch = 0; ch < 2; ++ch) e[ch] = x[ch] + (d[ch] - x[ch]) * w;
      }
      // The mixed signal is recorded, not x, so after the first boundary each repeat replays the
      // previous repeat.
      c.write(e);
      break;
    }
    case FxKind::kReverse: {  // reverse, restarting at each boundary
      Capture c = capture();
      c.write(x);
      // A read 2p beats back moves back one frame for each frame p advances, so playback runs
      // backwards at normal speed.
      c.read(std::min(maxBack, 2 * p * beat), e);
      if (p < rampBeats) {
        float q[2];
        // Just after a boundary, crossfade from where the previous cycle's reversed read was
        // heading.
        c.read(std::min(maxBack, 2 * (p + u.period) * beat), q);
        const auto w = static_cast<float>(p / rampBeats);
        for (int ch = 0; ch < 2; ++ch) e[ch] = q[ch] + (e[ch] - q[ch]) * w;
      }
      break;
    }
    case FxKind::kGate: {
      // Open in the first half of each period and shut in the second, with ramped edges.
      const double g = p < half ? std::min(1.0, p / rampBeats) : std::max(0.0, 1 - (p - half) / rampBeats);
      e[0] = x[0] * static_cast<float>(g);
      e[1] = x[1] * static_cast<float>(g);
      break;
    }
    case FxKind::kModDelay: {  // modulated short delay
      // m sweeps 0 to 1 and back once every 16 periods.
      const double m = 0.5 - 0.5 * std::cos(kTwoPi * (u.elapsed + u.offset) / (16 * u.period));
      // 0.5 to 4.5 ms (24 to 216 frames at 48000); the 510 cap keeps both interpolation taps
      // inside the 512-frame ring.
      const double delay = std::min(510.0, (0.0005 + 0.004 * m) * rate_);
      double at = bus.modWrite - delay;
      if (at < 0) at += FxBus::kModFrames;
      const auto i0 = static_cast<int>(at);
      const auto f = static_cast<float>(at - i0);
      const int i1 = (i0 + 1) % FxBus::kModFrames;
      for (int ch = 0; ch < 2; ++ch) {
        const float delayed = bus.mod[i0][ch] + (bus.mod[i1][ch] - bus.mod[i0][ch]) * f;
        // The new sample goes in after the taps are read; the soft clip bounds the 0.6 feedback.
        bus.mod[bus.modWrite][ch] = softClip(x[ch] + 0.6f * delayed);
        e[ch] = 0.7f * (delayed + x[ch]);
      }
      bus.modWrite = (bus.modWrite + 1) % FxBus::kModFrames;
      break;
    }
    case FxKind::kPhaser: {  // phaser: four all-passes swept from 250 Hz to 3 kHz
      const double m = 0.5 - 0.5 * std::cos(kTwoPi * (u.elapsed + u.offset) / (16 * u.period));
      // First-order all-pass coefficient for a corner of 250·12^m Hz, from 250 at m = 0 to 3000 at
      // m = 1.
      const double t = std::tan(std::numbers::pi * 250 * std::pow(12.0, m) / rate_);
      const auto a = static_cast<float>((t - 1) / (t + 1));
      for (int ch = 0; ch < 2; ++ch) {
        float v = x[ch] + 0.6f * bus.phaserFeedback[ch];
        for (float& st : bus.allpass[ch]) {
          const float y = a * v + st;
          st = v - a * y;
          v = y;
        }
        bus.phaserFeedback[ch] = v;
        e[ch] = 0.7f * (v + x[ch]);
      }
      break;
    }
    case FxKind::kStop: {  // the read slows from normal speed to a standstill over T
      Capture c = capture();
      c.write(x);
      const double total = u.periodFrames;
      const auto n = static_cast<double>(u.elapsedFrames);
      if (n >= total) {
        e[0] = e[1] = 0;
        break;
      }
      // The distance n²/(2T) grows at rate n/T, so the read speed falls from 1 to 0; at n = T/2 it
      // reads T/8 back.
      c.read(std::min(maxBack, n * n / (2 * total)), e);
      // Fades out over the last 5% of T.
      const auto g = static_cast<float>(std::min(1.0, (1 - n / total) / 0.05));
      e[0] *= g;
      e[1] *= g;
      break;
    }
    case FxKind::kEcho:
    case FxKind::kSingle:
    case FxKind::kLoop:
    case FxKind::kReverb:  // their lines are added after the wet mix
      break;
  }
}

}  // namespace solvane
