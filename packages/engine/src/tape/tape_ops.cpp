/*
 * Writes a tape's logged operations to the stored flat array and reads them back, grouped behind
 * clock records. The writer opens a group at each clock record, coding its frame and clock as
 * differences from the previous group so that the clock correction is only what the frames alone
 * do not explain; other records join the open group. The reader reverses this: each header
 * rebuilds the frame and clock, emits a clock record and hands the group's operations to a
 * GroupReader, which checks each one and stamps it with the group's frame or a later one set by a
 * replay clock. Load operations are numbered in order across the whole array.
 */
#include "tape/tape_ops.h"

#include <cmath>
#include <cstdint>

#include "core/inputs.h"
#include "tape/array_values.h"
#include "tape/float_widening.h"

namespace solvane {

namespace {

// First values of the operations that are not controls.
constexpr double kLatencyOp = -1;
// Negative so they cannot collide with control ids, which start at 0.
constexpr double kLoadOp = -2;
constexpr double kCommandOp = -3;
constexpr double kPressedCommandOp = -4;
constexpr double kReplayClockOp = -5;

// µs of `frames` at `rate`, as the groups' clocks advance.
bool framesToMicros(int64_t frames, int rate, int64_t& out) {
  // Example: 48000 frames at rate 48000 give 1,000,000 µs. Results beyond ±9e18, and NaN, return
  // false so llround stays within int64.
  const double micros = static_cast<double>(frames) * 1e6 / rate;
  if (!(std::fabs(micros) < 9e18)) return false;
  out = std::llround(micros);
  return true;
}

// False on int64 overflow, using the GCC and Clang builtin.
bool sum(int64_t a, int64_t b, int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// Reads values in order; every read checks that the value is there.
class Values {
 public:
  Values(const double* values, size_t count) : values_(values), count_(count) {}
  bool left() const { return at_ < count_; }
  // Every next and peek is preceded by a has or left check, so at_ never passes count_ and the
  // subtraction cannot wrap.
  bool has(size_t n) const { return count_ - at_ >= n; }
  double peek() const { return values_[at_]; }
  double next() { return values_[at_++]; }

 private:
  const double* values_;
  size_t count_;
  size_t at_ = 0;
};

bool deckOf(double v, int32_t& deck) {
  // A deck must be a whole number from 0 to kDecks-1.
  if (!whole(v) || v < 0 || v > kDecks - 1) return false;
  deck = static_cast<int32_t>(v);
  return true;
}

// The operations of one group, from the group's frame and clock.
class GroupReader {
 public:
  // current_ starts at the group's frame; the load counter is shared by reference with every group
  // of the array.
  GroupReader(Values& in, int64_t frame, int64_t clock, int32_t& loads, std::vector<Logged>& ops)
      : in_(in), frame_(frame), clock_(clock), current_(frame), loads_(loads), ops_(ops) {}

  bool operation() {
    if (!in_.has(1)) return false;
    const double first = in_.peek();
    // Refused unless the first value is whole, below kControls and not below the replay-clock
    // kind; -3 and -4 both fall through to command.
    if (!whole(first) || first >= kControls || first < kReplayClockOp) return false;
    if (first >= 0) return control();
    if (first == kLatencyOp) return latency();
    if (first == kLoadOp) return load();
    if (first == kReplayClockOp) return replayClock();
    return command(first == kPressedCommandOp);
  }

  // The frame later groups may not go back before.
  int64_t current() const { return current_; }

 private:
  bool control() {
    if (!in_.has(2)) return false;
    const auto id = static_cast<int32_t>(in_.next());
    const double value = in_.next();
    if (!std::isfinite(value)) return false;
    // Stamped with current_, which an earlier replay clock in the group may have moved forward.
    ops_.push_back({current_, LogType::kControl, id, 0, 0, saturatedFloat(value), 0});
    return true;
  }

  bool latency() {
    if (!in_.has(2)) return false;
    // Skips the kind value already checked by operation.
    in_.next();
    const double micros = in_.next();
    if (!std::isfinite(micros)) return false;
    ops_.push_back({current_, LogType::kLatency, 0, 0, 0, 0, saturated<int64_t>(micros)});
    return true;
  }

  bool load() {
    if (!in_.has(2)) return false;
    in_.next();
    int32_t deck = 0;
    if (!deckOf(in_.next(), deck)) return false;
    // The post-increment gives the k-th load operation index k, which tapeLoadsRead later
    // requires.
    ops_.push_back({current_, LogType::kLoad, deck, 0, 0, 0, loads_++});
    return true;
  }

  bool command(bool pressed) {
    // The pressed form carries one more value, the press time.
    if (!in_.has(pressed ? 6 : 5)) return false;
    in_.next();
    int32_t deck = 0;
    if (!deckOf(in_.next(), deck)) return false;
    const double code = in_.next();
    const double param = in_.next();
    const double value = in_.next();
    // param is bounded to ±1e6 so its int32 cast is exact.
    if (!whole(code) || !whole(param) || std::fabs(param) > 1e6 || !std::isfinite(value)) return false;
    int64_t at = 0;
    if (pressed) {
      const double ago = in_.next();
      // The press time is the group clock minus ago. Example: clock 5,000,000 and ago 200,000 give
      // 4,800,000, which is what the writer encoded as clock minus arg.
      if (!whole(ago, 0x1p63) || __builtin_sub_overflow(clock_, static_cast<int64_t>(ago), &at)) return false;
    }
    ops_.push_back({current_, LogType::kCommand, deck, saturated<int32_t>(code), static_cast<int32_t>(param),
                    saturatedFloat(value), at});
    return true;
  }

  bool replayClock() {
    if (!in_.has(3)) return false;
    in_.next();
    const double offset = in_.next();
    const double micros = in_.next();
    // Offsets may not go back within a group, so replay clocks only move the frame forward; an
    // offset of 100 followed by 50 is refused.
    if (!whole(offset) || offset < offset_ || offset > 1e12 || !whole(micros) || std::fabs(micros) > 1e15) return false;
    offset_ = offset;
    int64_t arg = 0;
    // The new frame is the group frame plus the offset; the recorded clock is the group clock plus
    // the µs.
    if (!sum(frame_, static_cast<int64_t>(offset), current_) || !sum(clock_, static_cast<int64_t>(micros), arg)) {
      return false;
    }
    ops_.push_back({current_, LogType::kReplayClock, 0, 0, 0, 0, arg});
    return true;
  }

  Values& in_;
  int64_t frame_;
  int64_t clock_;
  int64_t current_;
  double offset_ = 0;  // of the current frame from the group's
  int32_t& loads_;
  std::vector<Logged>& ops_;
};

}  // namespace

std::vector<double> tapeOps(const std::vector<Logged>& ops, int rate) {
  std::vector<double> out;
  int64_t frame = 0;  // the open group's frame and clock
  int64_t clock = 0;
  size_t count = 0;  // where the open group's operation count is; 0 before the first group
  // Writes a header with a zero count and remembers its slot so each following operation can
  // increment it.
  auto open = [&](int64_t dt, int64_t dclock) {
    out.push_back(static_cast<double>(dt));
    out.push_back(static_cast<double>(dclock));
    count = out.size();
    out.push_back(0);
  };
  // A failed conversion leaves 0 µs rather than stopping the write.
  auto micros = [&](int64_t dt) {
    int64_t m = 0;
    framesToMicros(dt, rate, m);
    return m;
  };
  for (const Logged& r : ops) {
    if (r.type == LogType::kClock) {
      const int64_t dt = r.frame - frame;
      // The correction is the real clock minus the one predicted from frames. Example: rate 48000,
      // previous group at frame 0 and clock 1,000,000, a clock record at frame 48000 with clock
      // 2,000,500: dt 48000, predicted 1,000,000 µs, correction 500, which the reader adds back to
      // get 2,000,500.
      open(dt, r.arg - micros(dt) - clock);
      frame = r.frame;
      clock = r.arg;
      continue;
    }
    if (count == 0) {  // operations before any clock record: a group at the first one's frame
      // A leading replay clock opens the group at frame 0 and keeps its frame in its own offset,
      // which the reader recognises as replayFirst; otherwise the correction makes the rebuilt
      // clock 0.
      const int64_t dt = r.type == LogType::kReplayClock ? 0 : r.frame - frame;
      open(dt, -micros(dt));
      frame += dt;
    }
    ++out[count];
    switch (r.type) {
      case LogType::kLatency:
        out.insert(out.end(), {kLatencyOp, static_cast<double>(r.arg)});
        break;
      case LogType::kLoad:
        out.insert(out.end(), {kLoadOp, static_cast<double>(r.target)});
        break;
      case LogType::kControl:
        out.insert(out.end(), {static_cast<double>(r.target), widenFloat(r.value)});
        break;
      case LogType::kReplayClock:
        out.insert(out.end(),
                   {kReplayClockOp, static_cast<double>(r.frame - frame), static_cast<double>(r.arg - clock)});
        break;
      default:
        // Every other record type is written as a command, in the pressed form when arg is
        // nonzero.
        out.insert(out.end(), {r.arg != 0 ? kPressedCommandOp : kCommandOp, static_cast<double>(r.target),
                               static_cast<double>(r.code), static_cast<double>(r.param), widenFloat(r.value)});
        if (r.arg != 0) out.push_back(static_cast<double>(clock - r.arg));
        break;
    }
  }
  return out;
}

bool tapeOps(const double* values, size_t count, int rate, std::vector<Logged>& ops) {
  ops.clear();
  auto refuse = [&] {
    ops.clear();
    return false;
  };
  // framesToMicros divides by the rate, so it must be positive.
  if (rate <= 0 || (values == nullptr && count > 0)) return refuse();
  Values in(values, count);
  int64_t frame = 0;
  int64_t clock = 0;
  int64_t current = 0;  // where the previous group's operations ended
  int32_t loads = 0;
  bool first = true;
  while (in.left()) {
    if (!in.has(3)) return refuse();
    const double dt = in.next();
    const double dclock = in.next();
    const double n = in.next();
    int64_t step = 0;
    // Refused when a header is not whole, a delta or count is negative, the frame or clock
    // overflows, or the frame falls before where the previous group's replay clocks left off.
    if (!whole(dt) || !whole(dclock) || !whole(n) || dt < 0 || n < 0 || !sum(frame, static_cast<int64_t>(dt), frame) ||
        frame < current || !framesToMicros(static_cast<int64_t>(dt), rate, step) || !sum(clock, step, clock) ||
        !sum(clock, static_cast<int64_t>(dclock), clock)) {
      return refuse();
    }
    // A tape that opens with a replay clock at its first frame has no clock record before it.
    const bool replayFirst = first && dt == 0 && dclock == 0 && n >= 1 && in.left() && in.peek() == kReplayClockOp;
    // For that leading group no clock record is emitted, mirroring the writer, which opened it
    // without one.
    if (!replayFirst) ops.push_back({frame, LogType::kClock, 0, 0, 0, 0, clock});
    GroupReader group(in, frame, clock, loads, ops);
    // A double counter, since n was only checked to be whole.
    for (double k = 0; k < n; ++k) {
      if (!group.operation()) return refuse();
    }
    current = group.current();
    first = false;
  }
  return true;
}

}  // namespace solvane
