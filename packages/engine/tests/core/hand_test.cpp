// The hand on the platter: touch, the timeline of jog events, and the per-frame pull of the
// hand on the deck's speed.
#include <cmath>

#include "core/hand.h"
#include "engine_fixture.h"

namespace solvane::testing {
namespace {

// Command codes for engine->command. Touch takes value 1 to press and 0 to release. Jog takes
// turns, and arg 1 makes it bend-only. Seek takes milliseconds: 1000 lands on frame 48000 at this
// rate.
constexpr int kJog = 3, kTouch = 4, kSeek = 7;

class Hand : public EngineFixture {
 protected:
  // The deck is loaded with a 10 s track at 48 kHz. base is handClock of "no time", which is the
  // start of the clock's window, 40 ms before kNow; every event time in these tests is an offset
  // from it.
  void SetUp() override {
    loaded(0, 48000 * 10);
    base = handClock(0, clock());
  }
  // block() follows each command, so the checks after send read the voice with that command
  // applied.
  void send(int code, int arg, float value, long long at) {
    engine->command(0, code, arg, value, at);
    block();
  }
  const PressClock& clock() { return mixer().pressClock(); }
  // Truncates to whole microseconds; at(0) is base itself, not the "no time" value 0.
  long long at(double offset) const { return static_cast<long long>(base + offset); }
  // handPoints is a 64-slot ring with the oldest point at handHead, so i counts from the oldest.
  // With handHead 63, i = 2 reads slot 1.
  static HandPoint ring(const Voice& v, int i) { return v.handPoints[(v.handHead + i) % 64]; }
  // A deck at `position`, playing or not, at `speed`, with a hand put on it now.
  Voice& touched(double position, bool playing, double speed) {
    Voice& v = voice(0);
    v.playing = playing;
    v.position = position;
    v.speed = speed;
    v.hand = true;
    v.releasing = false;
    // The hand goes down at the current press clock, at 48000 frames per second.
    handTouch(v, 0, clock(), 48000);
    return v;
  }
  // Plays the renderer for frames [from, to): the hand sets the speed, the speed moves the deck.
  void run(int from, int to, double target) {
    Voice& v = voice(0);
    // Stops as soon as a release completes and v.hand drops, so later frames are not driven by a
    // lifted hand.
    for (int i = from; i < to && v.hand; ++i) {
      handFrame(voice(0), i, target, clock(), 48000);
      // Moves the deck by one frame's speed, as the renderer would between handFrame calls.
      v.position += v.speed;
    }
  }

  double base = 0;  // the press clock base, in microseconds
};

// handClock clamps event times into [base, base + 240 ms]. Zero, negative or early times give
// base, and 300000 µs after base gives base + 240000.
TEST_F(Hand, ClockKeepsEventTimesInsideTheWindow) {
  struct Case {
    long long at;
    double expected;
  } cases[] = {
      {0, base}, {-5, base}, {at(-5000), base}, {at(1000), base + 1000}, {at(240000), base + 240000},
      {at(300000), base + 240000},
  };
  for (const Case& c : cases) EXPECT_EQ(handClock(c.at, clock()), c.expected) << c.at;
  EXPECT_EQ(base, EngineFixture::kNow - 40000);
}

TEST_F(Hand, TouchHoldsTheRecordWhereItIsAtTheTouchTime) {
  struct Case {
    const char* what;
    bool playing;
    double position, speed, offset;
    bool useAt;
    double held;  // where the hand takes hold
    bool point;
    double pointTime, pointPosition;
  } cases[] = {
      {"no time: held at once", true, 48000, 1, 0, false, 48000, false, 0, 0},
      {"a time before the base", true, 48000, 1, -5000, true, 48000, false, 0, 0},
      {"20 ms ahead: the record turns on until then", true, 48000, 1, 20000, true, 48000, true, 20000, 48960},
      {"a second ahead: only 240 ms are believed", true, 48000, 1, 1e6, true, 48000, true, 240000, 48000 + 11520},
      {"a coasting record: where it would settle", false, 48000, 0.5, 10000, true, 48320, true, 10000, 48560},
      {"coasting backward near the start", false, 100, -0.5, 10000, true, 0, true, 10000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Voice& v = voice(0);
    v.playing = c.playing;
    v.position = c.position;
    v.speed = c.speed;
    // A nonzero nudge and the coasting flag let the test check that a touch clears both.
    v.nudge = 100;
    v.coasting = !c.playing;
    v.hand = false;
    // With a time, the record keeps moving until then. At speed 1, 20000 µs is 960 frames, so the
    // point is 48960. A second ahead is clamped to 240 ms, which is 11520 frames.
    send(kTouch, 0, 1, c.useAt ? at(c.offset) : 0);
    EXPECT_TRUE(v.hand);
    EXPECT_EQ(v.nudge, 0);
    EXPECT_FALSE(v.coasting);
    EXPECT_EQ(v.handSpeed, c.speed);
    // The hand drives like the motor only when the deck was playing at the touch.
    EXPECT_EQ(v.handDrive, c.playing);
    EXPECT_EQ(v.segmentStart.time, base);
    EXPECT_EQ(v.segmentStart.position, c.held);
    EXPECT_EQ(v.handLast, c.held);
    // lastEvent stays at base unless the touch was given a time past base.
    EXPECT_EQ(v.lastEvent, base + (c.point ? c.pointTime : 0));
    ASSERT_EQ(v.handCount, c.point ? 1 : 0);
    if (c.point) {
      EXPECT_EQ(ring(v, 0).time, base + c.pointTime);
      EXPECT_NEAR(ring(v, 0).position, c.pointPosition, 1e-9);
      EXPECT_EQ(v.lastPoint.position, ring(v, 0).position);
    }
  }
}

TEST_F(Hand, TouchButtonPressesAndReleases) {
  Voice& v = voice(0);
  // Value 0 is a release; with no hand down it sets nothing.
  send(kTouch, 0, 0, at(1000));  // a release without a hand
  EXPECT_FALSE(v.releasing);
  send(kTouch, 0, 1, 0);
  ASSERT_TRUE(v.hand);
  handAdd(v, at(5000), 100, clock());
  send(kTouch, 0, 0, at(9000));
  EXPECT_TRUE(v.releasing);
  EXPECT_EQ(v.releaseAt, base + 9000);
  // A press while a release is pending cancels it and keeps the ring, so handCount stays 1.
  send(kTouch, 0, 1, 0);  // touched again before the release completed: the hand stays
  EXPECT_FALSE(v.releasing);
  EXPECT_TRUE(v.hand);
  EXPECT_EQ(v.handCount, 1);  // and its model is kept

  // Jogs move the hand; bend-only jogs mean nothing to it.
  send(kJog, 1, 0.5f, at(12000));
  EXPECT_EQ(v.handCount, 1);
  // One turn is 1.8 s of frames, so 0.01 turns is 0.01 × 1.8 × 48000 = 864 frames, which puts
  // lastPoint at 964.
  send(kJog, 0, 0.01f, at(12000));
  EXPECT_EQ(v.handCount, 2);
  EXPECT_NEAR(v.lastPoint.position, 100 + 0.01 * 1.8 * 48000, 1e-3);
  EXPECT_EQ(v.position, 0);  // only rendering moves the deck

  // A jump under the hand stops the platter and starts the model afresh there.
  v.speed = 0.7;
  v.handSpeed = 0.7;
  // A seek under the hand zeroes speed and handSpeed, empties the ring and restarts the segment at
  // the new position, 48000; the hand stays down.
  send(kSeek, 0, 1000, 0);
  EXPECT_EQ(v.position, 48000);
  EXPECT_EQ(v.speed, 0);
  EXPECT_EQ(v.handSpeed, 0);
  EXPECT_EQ(v.handCount, 0);
  EXPECT_EQ(v.segmentStart.position, 48000);
  EXPECT_TRUE(v.hand);
}

// Each row follows the last. With the interval near 8000 µs, the smoothed time moves toward the
// event: 16000 predicted and 16500 seen give 16250. A gap far off the estimate resets regular to
// 1. A pause inserts a hold point one interval (4800 µs) before the event. A time past the window
// is clamped to 240000, with the hold at 235200.
TEST_F(Hand, EventsKeepToTheControllerIntervalAndMarkPauses) {
  Voice& v = touched(10000, false, 0);
  struct Event {
    const char* what;
    double offset;  // µs after the base; 0 = an event without a time
    double dx;
    double interval;
    int regular;
    double hold;  // time of a hold point added before the event's point, or -1
    double time, position;
  } events[] = {
      {"first: starts the estimate", 8000, 10, 8000, 1, -1, 8000, 10010},
      {"on schedule: time smoothed halfway", 16500, 10, 8250, 2, -1, 16250, 10020},
      {"on schedule again", 24000, 10, 8000, 3, -1, 24333.333333333332, 10030},
      {"two intervals, allowed once regular", 40200, 10, 8000, 4, -1, 40300, 10040},
      {"off schedule: the estimate restarts", 45000, 10, 4800, 1, -1, 45000, 10050},
      {"a pause: the hand rested until one interval before", 100000, 20, 4800, 1, 95200, 100000, 10070},
      {"a fling after a pause: no rest", 200000, 500, 4800, 1, -1, 200000, 10570},
      {"no time: at the last point", 0, 5, 4800, 1, -1, 200000, 10575},
      {"beyond the window: at its end", 500000, 10, 4800, 1, 235200, 240000, 10585},
  };
  int count = 0;
  for (const Event& e : events) {
    SCOPED_TRACE(e.what);
    // An offset of 0 stands for an event without a time, which lands at the last point's time.
    handAdd(v, e.offset > 0 ? at(e.offset) : 0, e.dx, clock());
    // A pause adds two points: the hold and the event's own point.
    count += e.hold >= 0 ? 2 : 1;
    ASSERT_EQ(v.handCount, count);
    EXPECT_DOUBLE_EQ(v.interval, e.interval);
    EXPECT_EQ(v.regular, e.regular);
    if (e.hold >= 0) {
      EXPECT_NEAR(ring(v, count - 2).time, base + e.hold, 1e-6);
      // The hold point repeats the previous position, so the hand is modelled as resting until
      // then.
      EXPECT_EQ(ring(v, count - 2).position, ring(v, count - 3).position);
    }
    EXPECT_NEAR(ring(v, count - 1).time, base + e.time, 1e-6);
    EXPECT_EQ(ring(v, count - 1).position, e.position);
    EXPECT_EQ(v.lastPoint.time, ring(v, count - 1).time);
  }
  EXPECT_EQ(v.lastEvent, base + 240000);
  // The last move, 10 frames, over the 40000 µs from the point at 200000 to the one at 240000.
  EXPECT_DOUBLE_EQ(v.handVelocity, 10 / 40000.0);
}

TEST_F(Hand, APauseWithoutAnEstimateRestsEightMillisecondsBefore) {
  Voice& v = touched(10000, false, 0);
  // With interval still 0, the rest is taken as 8 ms: the hold sits at 60000 − 8000 = 52000.
  handAdd(v, at(60000), 5, clock());
  ASSERT_EQ(v.handCount, 2);
  EXPECT_EQ(ring(v, 0).time, base + 52000);
  EXPECT_EQ(ring(v, 0).position, 10000);
  EXPECT_EQ(ring(v, 1).time, base + 60000);
  EXPECT_EQ(ring(v, 1).position, 10005);
  EXPECT_EQ(v.interval, 0);
  // The second event, 8000 µs later, starts the estimate.
  handAdd(v, at(68000), 5, clock());
  EXPECT_EQ(v.interval, 8000);
  EXPECT_EQ(v.regular, 1);
}

TEST_F(Hand, TheHandStaysOnTheTrackOrWithinOneLoopLength) {
  struct Case {
    const char* what;
    bool loop;
    double dx, position;
  } cases[] = {
      {"before the start", false, -1e9, 0},
      {"past the last frame", false, 1e9, 48000 * 10 - 1},
      {"a loop length ahead at most", true, 5000, 10000 + 1000},
      {"a loop length back at most", true, -5000, 10000 - 1000},
      {"inside the limits", true, 300, 10300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Voice& v = touched(10000, false, 0);
    // A nonzero loopBeats makes the loop active. The hand is then limited to one loop length (1000
    // frames) either side of where it is, instead of to the track.
    v.loopBeats = c.loop ? 64 : 0;
    v.loopStart = 9500;
    v.loopEnd = 10500;
    handAdd(v, 0, c.dx, clock());
    // Without a time and with nothing waiting, the point is where the hand is now.
    EXPECT_EQ(v.handCount, 0);
    EXPECT_EQ(v.segmentStart.position, c.position);
    EXPECT_EQ(v.lastPoint.position, c.position);
    EXPECT_EQ(v.segmentStart.time, base);
  }
}

TEST_F(Hand, AFullRingDropsItsOldestPointIntoTheSegmentStart) {
  Voice& v = touched(10000, false, 0);
  // Points at 1 ms steps, each one frame further, fill all 64 slots.
  for (int i = 1; i <= 64; ++i) handAdd(v, at(1000.0 * i), 1, clock());
  ASSERT_EQ(v.handCount, 64);
  EXPECT_EQ(v.segmentStart.time, base);
  EXPECT_EQ(v.segmentStart.position, 10000);
  EXPECT_EQ(ring(v, 0).time, base + 1000);
  // The 65th point evicts the oldest, (1000, 10001), into segmentStart, so the ring stays at 64.
  handAdd(v, at(65000), 1, clock());
  EXPECT_EQ(v.handCount, 64);
  EXPECT_EQ(v.segmentStart.time, base + 1000);
  EXPECT_EQ(v.segmentStart.position, 10001);
  EXPECT_EQ(ring(v, 0).time, base + 2000);
  EXPECT_EQ(ring(v, 63).time, base + 65000);
  EXPECT_EQ(ring(v, 63).position, 10065);
}

// Segment start (base, 100). Points: 200 and 300 at 1000, then 100 at 3000.
TEST_F(Hand, PositionAtATimeFollowsTheSegments) {
  Voice& v = touched(100, false, 0);
  handPush(v, {base + 1000, 200});
  handPush(v, {base + 1000, 300});
  handPush(v, {base + 3000, 100});
  struct Case {
    double time, position;
    // At 500 µs the value is halfway from 100 to 200, giving 150. At 1000 both equal-time points
    // are passed, giving 300 with 1 left. At 2000 it is halfway from 300 to 100, giving 200. Past
    // 3000 the value stays at 100.
    int left;  // points still ahead
  } cases[] = {
      {-500, 100, 3},  // before the segment: its start
      {500, 150, 3},   {1000, 300, 1}, {2000, 200, 1}, {3000, 100, 0}, {9000, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(handAt(v, base + c.time), c.position) << c.time;
    EXPECT_EQ(v.handCount, c.left) << c.time;
  }
  // A segment that ends before it starts gives its end.
  v.segmentStart = {base + 5000, 0};
  handPush(v, {base + 4000, 50});
  EXPECT_EQ(handAt(v, base + 3000), 50);
}

TEST_F(Hand, ShiftMovesEveryStoredPosition) {
  Voice& v = touched(100, false, 0);
  handPush(v, {base + 1000, 200});
  handPush(v, {base + 2000, 300});
  // Every position shifts by −250 (100 → −150, 200 → −50, 300 → 50); times are untouched.
  handShift(v, -250);
  EXPECT_EQ(v.segmentStart.position, -150);
  EXPECT_EQ(v.handLast, -150);
  EXPECT_EQ(ring(v, 0).position, -50);
  EXPECT_EQ(ring(v, 1).position, 50);
  EXPECT_EQ(v.lastPoint.position, 50);
  EXPECT_EQ(ring(v, 0).time, base + 1000);
}

TEST_F(Hand, AStoppedDeckIsPulledToTheHandByACriticallyDampedSpring) {
  Voice& v = touched(10000, false, 0);
  // The hand is 480 frames ahead of a stopped deck.
  handShift(v, 480);  // the hand 10 ms ahead
  // ω = 150 rad/s. The spring's first-frame speed is distance × ω² / rate² = 480 × 22500 / 48000²
  // ≈ 0.0046875.
  constexpr double kOmega = 150;
  double worst = 0, farthest = 0;
  for (int i = 0; i < 4800; ++i) {
    handFrame(voice(0), i, 0, clock(), 48000);
    if (i == 0) {
      EXPECT_DOUBLE_EQ(v.speed, 480 * 22500 / (48000.0 * 48000));
    }
    v.position += v.speed;
    const double t = (i + 1) / 48000.0;
    // The closed form of a critically damped approach. At 4800 frames (0.1 s), ωt = 15 and the
    // remainder is a tiny fraction of a frame.
    const double exact = 10480 - 480 * (1 + kOmega * t) * std::exp(-kOmega * t);
    worst = std::max(worst, std::fabs(v.position - exact));
    farthest = std::max(farthest, v.position);
  }
  EXPECT_LT(worst, 1.0);
  EXPECT_LE(farthest, 10480);  // no overshoot
  EXPECT_NEAR(v.position, 10480, 0.05);
  EXPECT_EQ(v.handLast, 10480);
}

TEST_F(Hand, FreeModeInsideALoop) {
  // ω² / rate², the spring's gain per frame of distance.
  constexpr double k = 22500 / (48000.0 * 48000);
  struct Case {
    const char* what;
    bool hotCue;
    // hand is where the hand is put, h where it is expected afterwards, and speed the expected
    // first-frame speed.
    double hand, h, speed;
  } cases[] = {
      {"the short way round", false, 50, 50, 100 * k},
      {"a hand outside the loop is brought back", false, 2300, 300, 350 * k},
      {"not while previewing a hot cue", true, 2300, 2300, 350 * k},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Voice& v = voice(0);
    v.loopBeats = 64;
    v.loopStart = 0;
    v.loopEnd = 1000;
    v.hotCueHeld = c.hotCue;
    // Loop [0, 1000), deck at 950. A hand at 50 is 50 + 1000 − 950 = 100 ahead going round. A hand
    // at 2300 is wrapped to 300, which is 350 ahead. With a hot cue held it is not wrapped, but
    // the pull is still 350.
    Voice& t = touched(950, false, 0);
    handShift(t, c.hand - 950);
    handFrame(voice(0), 0, 0, clock(), 48000);
    EXPECT_DOUBLE_EQ(t.handLast, c.h);
    EXPECT_DOUBLE_EQ(t.segmentStart.position, c.h);
    EXPECT_DOUBLE_EQ(t.speed, c.speed);
  }
}

TEST_F(Hand, APlayingDeckFollowsTheHandsVelocity) {
  struct Case {
    const char* what;
    double slope;  // hand movement per output frame
    int frames;
    double speed, tolerance;
  } cases[] = {
      {"held against the motor", 0, 9600, 0, 0.01},
      {"moving with the motor", 1, 9600, 1, 1e-4},
      {"pushed to double speed", 2, 7200, 2, 0.05},
      {"dragged backward", -1, 7200, -1, 0.05},
      {"flung: limited to eight times", 20, 4800, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Voice& v = touched(1e5, true, 1);
    // A point 200 ms ahead, which is 9600 frames at 48 kHz, gives the hand a steady slope of
    // `slope` frames per output frame.
    handPush(v, {base + 200000, 1e5 + c.slope * 9600});
    run(0, c.frames, 1);
    EXPECT_NEAR(v.speed, c.speed, c.tolerance);
    EXPECT_TRUE(v.hand);
  }
}

TEST_F(Hand, ATouchWhilePlayingLetsTheRecordTurnUntilTheTouchTime) {
  Voice& v = voice(0);
  v.playing = true;
  v.position = 48000;
  v.speed = 1;
  // Pressed with a time 20 ms ahead, the record keeps turning at motor speed until frame 960, then
  // stops with the hand.
  send(kTouch, 0, 1, at(20000));  // heard 960 frames from now
  double slowest = 1;
  for (int i = 0; i < 960; ++i) {
    handFrame(voice(0), i, 1, clock(), 48000);
    slowest = std::min(slowest, v.speed);
    v.position += v.speed;
  }
  EXPECT_GT(slowest, 1 - 1e-4);
  EXPECT_NEAR(v.position, 48960, 0.05);
  run(960, 960 + 9600, 1);
  EXPECT_LT(std::fabs(v.speed), 0.01);
}

TEST_F(Hand, AThrowKeepsItsVelocityUntilTheRelease) {
  struct Case {
    const char* what;
    bool releasing;
    double releaseAt;
    bool held;
  } cases[] = {
      {"released 5 ms after the last event", true, 55000, true},
      {"still held", false, 0, false},
      {"released 20 ms after: the hand had stopped", true, 70000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Voice& v = touched(1e5, true, 1);
    // 3 × 2400 frames over 50 ms is three times normal speed.
    handPush(v, {base + 50000, 1e5 + 3 * 2400});  // three times normal speed for 50 ms
    v.releasing = c.releasing;
    v.releaseAt = base + c.releaseAt;
    // 2400 frames is 50 ms, the last event. The next 240 frames reach 55 ms. A release due by then
    // keeps the thrown speed; otherwise the hand has stopped and the speed falls.
    run(0, 2400, 1);
    const double thrown = v.handSpeed;
    EXPECT_GT(thrown, 2.5);
    run(2400, 2640, 1);
    ASSERT_TRUE(v.hand);
    if (c.held) {
      EXPECT_EQ(v.handSpeed, thrown);
    } else {
      EXPECT_LT(v.handSpeed, 0.9 * thrown);
    }
  }
}

TEST_F(Hand, AReleaseCompletesOnTheMotorOrAtRest) {
  struct Case {
    const char* what;
    bool playing;
    double speed, handOffset;
    // Frame 48 is exactly 1000 µs after base.
    int frame;  // τ = base + frame / 48 ms; the release is due at base + 1000 µs
    bool lifted;
  } cases[] = {
      {"playing, not yet due", true, 1, 0, 47, false},
      {"playing, due", true, 1, 0, 48, true},
      {"stopped but still turning", false, 0.5, 0, 48, false},
      {"stopped at rest beside the hand", false, 0.0005, 0.5, 48, true},
      {"stopped at rest two frames from the hand", false, 0.0005, 2, 48, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Voice& v = touched(1e5, c.playing, c.speed);
    // Puts the hand handOffset frames from the deck. At rest, half a frame counts as beside it and
    // two frames does not.
    handShift(v, v.position + c.handOffset - v.handLast);
    send(kTouch, 0, 0, at(1000));
    ASSERT_TRUE(v.releasing);
    handFrame(voice(0), c.frame, c.playing ? 1 : 0, clock(), 48000);
    EXPECT_EQ(v.hand, !c.lifted);
    EXPECT_EQ(v.releasing, !c.lifted);
    EXPECT_EQ(v.coasting, c.lifted);
    if (c.lifted) {
      EXPECT_EQ(v.speed, c.speed);
    }
    // Cleared so the next case does not start from a coasting deck.
    v.coasting = false;
  }
}

TEST_F(Hand, TheRecordStaysPutWhenTheMotorStopsUnderTheHand) {
  Voice& v = touched(10000, true, 0);
  ASSERT_TRUE(v.handDrive);
  // Without a time, the 500 frames go straight to segmentStart and handLast.
  handAdd(v, 0, 500, clock());  // the hand is 500 frames ahead
  v.playing = false;
  // With the motor stopped under a driving hand, the hand model is pulled back to the deck, 10000,
  // and driving stops, so the record does not jump toward the hand.
  handFrame(voice(0), 0, 0, clock(), 48000);
  EXPECT_EQ(v.handLast, 10000);
  EXPECT_EQ(v.segmentStart.position, 10000);
  EXPECT_EQ(v.speed, 0);
  EXPECT_FALSE(v.handDrive);
  // From there the hand moves the record as usual.
  handAdd(v, 0, 100, clock());
  handFrame(voice(0), 1, 0, clock(), 48000);
  EXPECT_GT(v.speed, 0);
}

TEST_F(Hand, APlayingDecksHandStaysOnTheTrack) {
  Voice& v = touched(10, true, 0);
  // −100 from position 10 is clamped to 0 when added. A further shift to −50 is clamped again when
  // handFrame reads it.
  handAdd(v, 0, -100, clock());  // dragged before the start: clamped when added
  handShift(v, -50);   // and a model shifted below it is clamped when read
  handFrame(voice(0), 0, 1, clock(), 48000);
  EXPECT_EQ(v.handLast, 0);
}

}  // namespace
}  // namespace solvane::testing
