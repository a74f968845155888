// The hand on the platter: jog events become a timeline of hand points, and rendering moves
// the deck toward where that timeline says the hand is.
#include "core/hand.h"

#include <algorithm>
#include <cmath>

#include "core/voice_track.h"

namespace solvane {

namespace {
// Press times are believed only this far past the press clock base.
constexpr double kHandWindow = PressClock::kLead + 200000;
// Without an interval estimate, a gap this long is a pause, judged against this interval.
constexpr double kPauseGap = 50000;
constexpr double kPauseInterval = 8000;
constexpr int kMaxRegular = 50;
constexpr int kHandPoints = static_cast<int>(sizeof(Voice::handPoints) / sizeof(HandPoint));
// A release this soon after the last point keeps the throw's velocity.
constexpr double kThrowWindow = 12000;
}  // namespace

void handReset(Voice& v, double position, const PressClock& clock) {
  v.handCount = 0;
  v.handHead = 0;
  v.segmentStart = HandPoint{clock.base(), position};
  v.lastPoint = v.segmentStart;
  v.interval = 0;
  v.regular = 0;
  v.handVelocity = 0;
  v.lastEvent = clock.base();
  v.handLast = position;
  v.handDrive = v.moving();
}

double handClock(long long at, const PressClock& clock) {
  const double t = static_cast<double>(at);
  return std::min(at > 0 && t > clock.base() ? t : clock.base(), clock.base() + kHandWindow);
}

void handTouch(Voice& v, long long at, const PressClock& clock, int rate) {
  const double outRate = rate;
  double x = v.position;
  if (!v.moving()) x += v.speed * 2 * outRate / 150;  // where the coasting record would settle
  x = std::max(0.0, x);
  handReset(v, x, clock);
  // The hand takes over the record at the speed it has now.
  v.handSpeed = v.speed;
  const double t = handClock(at, clock);
  v.lastEvent = t;
  // The record keeps turning until the moment of the touch.
  if (t > clock.base()) handPush(v, HandPoint{t, std::max(0.0, x + v.speed * outRate / 1e6 * (t - clock.base()))});
}

void handAdd(Voice& v, long long at, double frames, const PressClock& clock) {
  const double base = clock.base();
  double time = std::max(base, v.lastPoint.time);
  if (at > 0) {
    const double t = handClock(at, clock);
    const double delta = t - v.lastEvent;
    const double estimate = v.interval;
    time = t;
    // 1. Keep an estimate of the controller's event interval; events on schedule get their
    // time smoothed onto it, which removes the jitter of their arrival.
    double pauseInterval = estimate;
    if (estimate > 0) {
      const double steps = std::round(delta / estimate);
      const double maxSteps = v.regular < 3 ? 1 : 3;
      const double tolerance = std::min(std::max(1500.0, estimate / 4), 0.45 * estimate);
      if (steps >= 1 && steps <= maxSteps && std::fabs(delta - steps * estimate) < tolerance) {
        v.regular = std::min(v.regular + 1, kMaxRegular);
        const double scheduled = v.lastPoint.time + steps * estimate;
        time = scheduled + (t - scheduled) * std::max(1.0 / v.regular, 0.1);
        if (steps == 1) v.interval = estimate + (delta - estimate) / std::min(v.regular, kMaxRegular);
      } else if (delta > 0 && delta < 3.5 * estimate) {
        v.interval = delta;
        v.regular = 1;
      }
    } else if (delta >= kPauseGap) {
      pauseInterval = kPauseInterval;
    } else {
      v.interval = delta;
      v.regular = 1;
    }
    // 2. After a pause the hand rested until just before this event, unless this is a fling
    // that outruns the previous velocity.
    const double previous = std::fabs(v.handVelocity) * pauseInterval;
    const bool fling = std::fabs(frames) > 2 * previous && previous > 1;
    if (pauseInterval > 0 && delta >= 3.5 * pauseInterval && !fling && v.lastPoint.time < t - pauseInterval) {
      handPush(v, HandPoint{std::max(base, t - pauseInterval), v.lastPoint.position});
    }
    // 3.
    if (delta > 0) v.handVelocity = frames / delta;
    v.lastEvent = t;
  }
  // 4. Without a loop the hand stays on the track; in a loop it moves at most one loop length.
  double position;
  if (v.loopActive()) {
    const double length = v.loopEnd - v.loopStart;
    position = v.lastPoint.position + std::clamp(frames, -length, length);
  } else {
    position = std::max(0.0, std::min(v.lastPoint.position + frames, lastFrame(v)));
  }
  // 5.
  time = std::min(std::max({time, base, v.lastPoint.time}), base + kHandWindow);
  const HandPoint point{time, position};
  if (time <= base && v.handCount == 0) {
    v.segmentStart = point;
    v.lastPoint = point;
  } else {
    handPush(v, point);
  }
}

void handShift(Voice& v, double frames) {
  v.segmentStart.position += frames;
  v.lastPoint.position += frames;
  v.handLast += frames;
  for (int i = 0; i < v.handCount; ++i) v.handPoints[(v.handHead + i) % kHandPoints].position += frames;
}

void handPush(Voice& v, HandPoint point) {
  v.lastPoint = point;
  if (v.handCount == kHandPoints) {
    v.segmentStart = v.handPoints[v.handHead];
    v.handHead = (v.handHead + 1) % kHandPoints;
    --v.handCount;
  }
  v.handPoints[(v.handHead + v.handCount) % kHandPoints] = point;
  ++v.handCount;
}

double handAt(Voice& v, double time) {
  while (v.handCount > 0 && v.handPoints[v.handHead].time <= time) {
    v.segmentStart = v.handPoints[v.handHead];
    v.handHead = (v.handHead + 1) % kHandPoints;
    --v.handCount;
  }
  if (v.handCount == 0) return v.segmentStart.position;
  const HandPoint& from = v.segmentStart;
  const HandPoint& to = v.handPoints[v.handHead];
  const double span = to.time - from.time;
  if (span <= 0) return to.position;
  const double f = std::clamp((time - from.time) / span, 0.0, 1.0);
  return from.position + f * (to.position - from.position);
}

void handFrame(Voice& v, int frame, double targetSpeed, const PressClock& clock, int rate) {
  const double outRate = rate;
  const double r = trackRate(v) / outRate;
  const double tau = clock.base() + frame * 1e6 / outRate;

  // 1. A pending release completes once the deck runs on its motor or has come to rest.
  if (v.releasing && tau >= v.releaseAt &&
      (v.moving() || (std::fabs(v.speed) < 0.001 && std::fabs(v.handLast - v.position) < 1))) {
    v.hand = false;
    v.releasing = false;
    v.coasting = true;
    return;
  }

  // 2. Where the hand is.
  const bool driven = v.playing || v.cueHeld;
  double h = handAt(v, tau);
  if (driven) {
    h = std::max(0.0, std::min(h, lastFrame(v)));
  } else if (!v.hotCueHeld && v.loopActive() && v.position >= v.loopStart && v.position < v.loopEnd &&
             (h < v.loopStart || h >= v.loopEnd)) {
    const double length = v.loopEnd - v.loopStart;
    const double shift = -std::floor((h - v.loopStart) / length) * length;
    handShift(v, shift);
    h += shift;
  }

  // 3. The motor stopped under the hand: the record stays where it is.
  if (v.handDrive && !v.moving()) {
    handShift(v, v.position - h);
    h = v.position;
    v.handDrive = false;
  }

  if (driven) {
    // 4. The platter follows the hand's velocity, and drifts back to the motor speed when the
    // hand moves at about that speed.
    const double releaseLimit = v.interval >= 8000 ? 1.5 * v.interval : kThrowWindow;
    const bool throwing = v.releasing && tau >= v.lastPoint.time && v.releaseAt - v.lastPoint.time <= releaseLimit;
    if (!throwing) v.handSpeed += (h - v.handLast - v.handSpeed) * (1 - std::exp(-1 / (0.03 * outRate)));
    const double w = v.handSpeed;
    const double c = std::fabs(w - targetSpeed) / (std::max(0.001 * r, targetSpeed) / 2);
    const double toHand = c < 1 ? 58 * c * c + 2 : 60;
    const double toMotor = c < 1 ? 4 * (1 - c * c) : 0;
    v.speed += ((w - v.speed) * toHand + (targetSpeed - v.speed) * toMotor) / outRate;
  } else {
    // 5. A critically damped spring (150 per second) pulls the record to the hand; in a loop
    // the short way round.
    double distance = h - v.position;
    const double length = v.loopEnd - v.loopStart;
    if (v.loopActive() && length > 0) distance = std::remainder(distance, length);
    v.speed += distance * 22500 / (outRate * outRate) - v.speed * 300 / outRate;
  }

  // 6.
  v.speed = std::clamp(v.speed, -8 * r, 8 * r);
  v.handLast = h;
}

}  // namespace solvane
