// Beat loops, manual loops, loop edges and reloop, through the command queue.
#include <cmath>

#include "core/loops.h"
#include "engine_fixture.h"

namespace solvane::testing {
namespace {

constexpr double kBeat = 24000;  // 120 bpm at 48000 Hz
constexpr long long kFrames = 48000 * 10;
constexpr int kJog = 3, kTouch = 4, kSeek = 7, kBeatLoop = 9, kLoopIn = 15, kLoopOut = 16, kReloop = 17;

class Loops : public EngineFixture {
 protected:
  void send(int code, int arg = 0, float value = 1, long long at = 0) {
    engine->command(0, code, arg, value, at);
    block();
  }
  void play() { send(1); }
  // A stopped deck with a one-beat loop at beat 4.
  void beatLoopAtBeat4() {
    voice(0).position = 4 * kBeat;
    send(kBeatLoop, 64);
    ASSERT_TRUE(voice(0).loopActive());
  }
};

TEST_F(Loops, BeatLoopStartsOnTheGridOrWaitsForTheNextBeat) {
  struct Case {
    const char* what;
    bool playing;
    double firstBeatMs, position;
    int n;
    bool pending;
    double start, end, positionAfter;
  } cases[] = {
      {"just before a beat while playing: waits for it", true, 0, 4 * kBeat - 1500, 64, true, 4 * kBeat, 0,
       4 * kBeat - 1500},
      {"just before a beat while stopped: jumps onto it", false, 0, 4 * kBeat - 1500, 64, false, 4 * kBeat, 5 * kBeat,
       4 * kBeat},
      {"mid-beat half-beat loop while playing: the previous half beat", true, 0, 4.7 * kBeat, 32, false, 4.5 * kBeat,
       5 * kBeat, 4.7 * kBeat},
      {"mid-beat half-beat loop while stopped: jumps back to it", false, 0, 4.7 * kBeat, 32, false, 4.5 * kBeat,
       5 * kBeat, 4.5 * kBeat},
      {"a third into a beat: the beat just passed", true, 0, 4.3 * kBeat, 64, false, 4 * kBeat, 5 * kBeat, 4.3 * kBeat},
      {"quarter-beat grid from a first beat at 100 ms", true, 100, 4800 + 2.6 * kBeat, 16, false, 4800 + 2.5 * kBeat,
       4800 + 2.75 * kBeat, 4800 + 2.6 * kBeat},
      {"1/64 beat on a 1/64 grid", true, 0, 4 * kBeat + 1000, 1, false, 4 * kBeat + 750, 4 * kBeat + 1125,
       4 * kBeat + 1000},
      {"3/64 beat on a 2/64 grid", true, 0, 4 * kBeat + 1000, 3, false, 4 * kBeat + 750, 4 * kBeat + 1875,
       4 * kBeat + 1000},
      {"eight beats, press before the first beat: start kept at 0", false, 100, 1000, 512, false, 0, 8 * kBeat, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Track* t = track(kFrames, 48000, 120, c.firstBeatMs);
    engine->load(0, t);
    block();
    if (c.playing) play();
    voice(0).position = c.position;
    send(kBeatLoop, c.n);
    const Voice& v = voice(0);
    EXPECT_EQ(v.position, c.positionAfter);
    if (c.pending) {
      EXPECT_FALSE(v.loopActive());
      EXPECT_EQ(v.pendingBeats, c.n);
      EXPECT_EQ(v.pendingStart, c.start);
      EXPECT_EQ(v.pendingBeat, kBeat);
      EXPECT_EQ(v.savedBeats, 0);
    } else {
      EXPECT_EQ(v.pendingBeats, 0);
      EXPECT_EQ(v.loopBeats, c.n);
      EXPECT_EQ(v.loopStart, c.start);
      EXPECT_EQ(v.loopEnd, c.end);
      EXPECT_FALSE(v.loopManual);
      EXPECT_EQ(v.savedBeats, c.n);  // remembered for reloop
      EXPECT_EQ(v.savedStart, c.start);
    }
  }
}

TEST_F(Loops, PressingALengthAgainCancelsOrClears) {
  loaded(0, kFrames);
  play();
  voice(0).position = 4 * kBeat - 1500;
  send(kBeatLoop, 64);
  ASSERT_EQ(voice(0).pendingBeats, 64);
  send(kBeatLoop, 64);  // the waiting loop is cancelled, nothing set
  EXPECT_EQ(voice(0).pendingBeats, 0);
  EXPECT_FALSE(voice(0).loopActive());

  send(kBeatLoop, 64);
  send(kBeatLoop, 128);  // another length replaces the waiting one
  EXPECT_EQ(voice(0).pendingBeats, 128);
  EXPECT_EQ(voice(0).pendingStart, 4 * kBeat);

  send(1, 0, 0);
  voice(0).position = 4 * kBeat;
  send(kBeatLoop, 64);  // set at once on a stopped deck
  ASSERT_EQ(voice(0).loopBeats, 64);
  send(kBeatLoop, 32);  // another length resizes from the start
  EXPECT_EQ(voice(0).loopStart, 4 * kBeat);
  EXPECT_EQ(voice(0).loopEnd, 4.5 * kBeat);
  EXPECT_EQ(voice(0).savedBeats, 32);
  send(kBeatLoop, 32);  // the same length turns it off
  EXPECT_FALSE(voice(0).loopActive());
  EXPECT_EQ(voice(0).savedBeats, 32);
  EXPECT_TRUE(engine->status(0).hasSavedLoop);

  send(kBeatLoop, 64);
  send(kBeatLoop, 0);  // no length clears
  EXPECT_FALSE(voice(0).loopActive());
}

TEST_F(Loops, TheSameLengthResizesALoopSetByHand) {
  loaded(0, kFrames);
  voice(0).position = 4 * kBeat;
  send(kLoopIn);
  voice(0).position = 5 * kBeat;
  send(kLoopOut);
  ASSERT_TRUE(voice(0).loopManual);
  ASSERT_EQ(voice(0).loopBeats, 64);
  send(kBeatLoop, 64);
  EXPECT_EQ(voice(0).loopBeats, 64);
  EXPECT_FALSE(voice(0).loopManual);
}

TEST_F(Loops, BeatLoopsNeedATrackWithAGrid) {
  send(kBeatLoop, 64);  // no track
  EXPECT_FALSE(voice(0).loopActive());
  EXPECT_EQ(voice(0).pendingBeats, 0);

  engine->load(0, track(kFrames, 48000, 0));
  block();
  voice(0).position = 1000;
  send(kLoopIn);
  voice(0).position = 2000;
  send(kLoopOut);
  ASSERT_TRUE(voice(0).loopActive());
  EXPECT_EQ(voice(0).loopBeats, 256);  // manual loops without a grid report four beats
  send(kBeatLoop, 64);                  // without a grid: the loop is cleared
  EXPECT_FALSE(voice(0).loopActive());
}

TEST_F(Loops, BeatLoopOnAFinishedTrackEndsAtItsLastFrame) {
  struct Case {
    const char* what;
    long long frames;
    bool finished;
    double start, position;
    int n;
    bool ok;
    double end, positionAfter;
  } cases[] = {
      {"starts on the last frame", 1000, true, 999, 999, 64, false, 0, 999},
      {"cut to the last frame", 1000, true, 500, 700, 64, true, 999, 700},
      {"still being decoded: not cut", 1000, false, 500, 700, 64, true, 24500, 700},
      {"a position just past the end stays inside", 48000, true, 1000, 1375.5, 1, true, 1376, 1375.5},
      {"a position far past the end is wrapped", 48000, true, 1000, 30000, 64, true, 25000, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Track* t = track(c.frames, 48000, 120, 0, c.finished);
    engine->load(0, t);
    block();
    Voice& v = voice(0);
    v.loopStart = c.start;
    v.position = c.position;
    EXPECT_EQ(beatLoop(v, t, c.n), c.ok);
    EXPECT_EQ(v.position, c.positionAfter);
    if (c.ok) {
      EXPECT_EQ(v.loopBeats, c.n);
      EXPECT_EQ(v.loopEnd, c.end);
    } else {
      EXPECT_FALSE(v.loopActive());
    }
  }

  // Through the command: a stopped deck jumps to the beat on the last frame, fails, and returns.
  loaded(0, 4 * 24000 + 1);
  voice(0).position = 4 * kBeat - 100;
  send(kBeatLoop, 64);
  EXPECT_FALSE(voice(0).loopActive());
  EXPECT_EQ(voice(0).position, 4 * kBeat - 100);
  EXPECT_EQ(voice(0).savedBeats, 0);
}

TEST_F(Loops, ManualLengthInSixtyFourthsOfABeat) {
  Track* grid = track(1000, 48000, 120);
  Track* none = track(1000, 48000, 0);
  struct Case {
    const Track* track;
    double length;
    int expected;
  } cases[] = {
      {grid, 24000, 64}, {grid, 500, 1}, {grid, 100, 1}, {grid, 36000, 96}, {none, 500, 256}, {nullptr, 500, 256},
  };
  for (const Case& c : cases) {
    Voice v;
    v.loopStart = 1000;
    v.loopEnd = 1000 + c.length;
    EXPECT_EQ(manualLen(v, c.track), c.expected) << c.length;
  }
}

TEST_F(Loops, ManualLoopsShorterThanTenMillisecondsAreRefused) {
  loaded(0, kFrames);
  voice(0).position = 1000.3;
  send(kLoopIn);
  EXPECT_EQ(voice(0).loopIn, 1000);
  EXPECT_NEAR(engine->status(0).loopIn, 1000 / 48.0, 1e-9);

  voice(0).position = 1200.7;
  send(kLoopOut);  // 200 frames: below 480
  EXPECT_FALSE(voice(0).loopActive());
  EXPECT_EQ(voice(0).loopIn, 1000);
  EXPECT_EQ(voice(0).position, 1200.7);

  voice(0).position = 1500.5;
  send(kLoopOut);
  const Voice& v = voice(0);
  EXPECT_EQ(v.loopStart, 1000);
  EXPECT_EQ(v.loopEnd, 1500);
  EXPECT_TRUE(v.loopManual);
  EXPECT_EQ(v.loopIn, -1);
  EXPECT_EQ(v.loopBeats, 1);
  EXPECT_EQ(v.position, 1000.5);  // wrapped back into the loop
  EXPECT_EQ(v.savedEnd, 1500);
  const solvane_deck_status s = engine->status(0);
  EXPECT_TRUE(s.manualLoop);
  EXPECT_EQ(s.loopMagnitude, 1);
  EXPECT_NEAR(s.loopLength, 500 / 48.0, 1e-9);

  // Loop out without a loop-in point does nothing.
  send(kReloop);
  voice(0).position = 9000;
  send(kLoopOut);
  EXPECT_FALSE(voice(0).loopActive());
}

TEST_F(Loops, ReloopRestoresTheRememberedLoopAndClearsIt) {
  loaded(0, kFrames);
  beatLoopAtBeat4();
  send(kBeatLoop, 64);
  ASSERT_FALSE(voice(0).loopActive());
  voice(0).position = 10 * kBeat;
  send(kReloop, 0, 0);  // a release does nothing
  EXPECT_FALSE(voice(0).loopActive());
  send(kReloop);
  EXPECT_EQ(voice(0).loopBeats, 64);
  EXPECT_EQ(voice(0).loopStart, 4 * kBeat);
  EXPECT_EQ(voice(0).loopEnd, 5 * kBeat);
  EXPECT_EQ(voice(0).position, 4 * kBeat);
  send(kReloop);
  EXPECT_FALSE(voice(0).loopActive());
  EXPECT_EQ(voice(0).position, 4 * kBeat);
}

TEST_F(Loops, ReloopOnATrackThatFinishedShorterCutsTheEnd) {
  struct Case {
    long long frames;
    bool restored;
    double end;
  } cases[] = {
      {static_cast<long long>(4.5 * kBeat), true, 4.5 * kBeat - 1},
      {static_cast<long long>(4 * kBeat) + 1, false, 0},  // the end would fall on the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Track* t = track(c.frames, 48000, 120, 0, false);
    engine->load(0, t);
    block();
    beatLoopAtBeat4();
    EXPECT_EQ(voice(0).loopEnd, 5 * kBeat);  // not cut while the track is being decoded
    send(kBeatLoop, 64);
    t->finish();
    voice(0).position = 100;
    send(kReloop);
    EXPECT_EQ(voice(0).loopActive(), c.restored);
    if (c.restored) {
      EXPECT_EQ(voice(0).loopEnd, c.end);
      EXPECT_EQ(voice(0).position, 4 * kBeat);
    } else {
      EXPECT_EQ(voice(0).position, 100);
    }
  }
}

TEST_F(Loops, JogMovesALoopEdgeButNeverBelowTenMilliseconds) {
  // One turn is 1.8 s = 86400 frames; an edge moves a quarter of it (a fortieth for arg 1).
  struct Case {
    const char* what;
    int edge;  // loop command held: 15 moves the start, 16 the end
    int arg;
    float turns;
    int events;
    double start, end;
    int beats;
  } cases[] = {
      {"start forward", kLoopIn, 0, 0.5f, 1, 4 * kBeat + 10800, 5 * kBeat, 35},
      {"start forward up to 10 ms before the end", kLoopIn, 0, 2, 1, 5 * kBeat - 480, 5 * kBeat, 1},
      {"start backward stops at 0", kLoopIn, 0, -5, 1, 0, 5 * kBeat, 320},
      {"end backward stops 10 ms after the start", kLoopOut, 0, -2, 1, 4 * kBeat, 4 * kBeat + 480, 1},
      {"end forward, fine", kLoopOut, 1, 0.1f, 1, 4 * kBeat, 5 * kBeat + 216, 65},
      {"end forward past the last frame is cut", kLoopOut, 0, 1, 1, 4 * kBeat, 5 * kBeat + 299, 65},
      {"fractions of a frame add up", kLoopOut, 0, 1e-5f, 5, 4 * kBeat, 5 * kBeat + 1, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loaded(0, static_cast<long long>(5 * kBeat) + 300);
    beatLoopAtBeat4();
    send(c.edge);
    ASSERT_EQ(voice(0).edgeMode, c.edge == kLoopIn ? 1 : 2);
    for (int i = 0; i < c.events; ++i) send(kJog, c.arg, c.turns);
    const Voice& v = voice(0);
    EXPECT_NEAR(v.loopStart, c.start, 1e-6);
    EXPECT_NEAR(v.loopEnd, c.end, 1e-6);
    EXPECT_GE(v.loopEnd - v.loopStart, 480);
    EXPECT_TRUE(v.loopManual);
    EXPECT_EQ(v.loopBeats, c.beats);
    EXPECT_TRUE(v.position >= v.loopStart && v.position < v.loopEnd) << v.position;
    EXPECT_EQ(v.savedStart, v.loopStart);  // every edit is remembered
    EXPECT_EQ(v.savedEnd, v.loopEnd);
    send(c.edge, 0, 0);
    EXPECT_EQ(voice(0).edgeMode, 0);
  }
}

TEST_F(Loops, EdgesOfLoopsBelowTheMinimumDoNotMove) {
  Track* t = loaded(0, kFrames);
  const double last = static_cast<double>(t->filled() - 1);
  struct Case {
    const char* what;
    int mode;
    double start, end, frames;
  } cases[] = {
      {"a loop already shorter than 10 ms", 2, 1000, 1300, 5000},
      // Cut at the end of the track the loop would be shorter than 10 ms.
      {"the end cut at the last frame", 2, last - 300, last + 1000, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Voice& v = voice(0);
    v.loopBeats = 64;
    v.loopStart = c.start;
    v.loopEnd = c.end;
    v.edgeMode = c.mode;
    v.edgeRest = 0;
    moveLoopEdge(v, c.frames);
    EXPECT_EQ(v.loopStart, c.start);
    EXPECT_EQ(v.loopEnd, c.end);
    EXPECT_FALSE(v.loopManual);
  }
}

TEST_F(Loops, EdgeModesFollowTheirButtonsAndTheHand) {
  loaded(0, kFrames);
  beatLoopAtBeat4();
  send(kLoopIn);
  EXPECT_EQ(voice(0).edgeMode, 1);
  send(kLoopOut, 0, 0);  // releasing the other button leaves the mode alone
  EXPECT_EQ(voice(0).edgeMode, 1);
  send(kTouch);  // touching the platter while it edits a loop edge is ignored
  EXPECT_FALSE(voice(0).hand);
  send(kLoopIn, 0, 0);
  EXPECT_EQ(voice(0).edgeMode, 0);

  send(kTouch);
  ASSERT_TRUE(voice(0).hand);
  send(kLoopOut);  // with a hand on the platter the jog belongs to the hand
  EXPECT_EQ(voice(0).edgeMode, 0);

  // Clearing the loop ends its edge mode.
  send(kTouch, 0, 0);
  voice(0).hand = false;
  send(kLoopOut);
  ASSERT_EQ(voice(0).edgeMode, 2);
  send(kBeatLoop, 64);
  EXPECT_FALSE(voice(0).loopActive());
  EXPECT_EQ(voice(0).edgeMode, 0);
}

TEST_F(Loops, JogWithoutAHandNudgesOrMoves) {
  loaded(0, 44100 * 10, 44100);  // distances use the track's rate: one turn = 79380 frames
  struct Case {
    bool playing;
    int arg;
    float turns;
    double position, nudge;
  } cases[] = {
      {false, 0, 0.5f, 10000 + 39690, 0},
      {false, 1, 0.5f, 10000 + 39690, 0},
      {false, 0, -1, 0, 0},
      {true, 0, 0.5f, 10000, 0.08 * 39690},
      {true, 1, -0.5f, 10000, -0.08 * 39690},
  };
  for (const Case& c : cases) {
    send(1, 0, c.playing ? 1.0f : 0.0f);
    voice(0).position = 10000;
    voice(0).nudge = 0;
    send(kJog, c.arg, c.turns);
    EXPECT_NEAR(voice(0).position, c.position, 1e-6) << c.turns;
    EXPECT_NEAR(voice(0).nudge, c.nudge, 1e-6) << c.turns;
  }
  // A jump elsewhere than inside the loop clears it.
  send(1, 0, 0);
  voice(0).position = 4 * 22050;
  send(kBeatLoop, 64);
  ASSERT_TRUE(voice(0).loopActive());
  send(kSeek, 0, 100000);
  EXPECT_FALSE(voice(0).loopActive());
}

// A key-locked loop plays through its seam in one stretch stream (the stream's source crossfades
// the loop's end into its start), for a deck and for a borrowed stem that inherited the loop.
class KeyLockedLoop : public EngineFixture {
 protected:
  static constexpr double kHz = 440;  // a whole number of periods in a beat: a seamless loop

  Track* sine() {
    return signalTrack(kFrames, [](long long i, int) { return 0.5 * std::sin(2 * M_PI * kHz * static_cast<double>(i) / 48000); });
  }

  // The residual of a sine fit of the pitch-shifted tone over [from, from + 960), relative to
  // the tone's amplitude, in dB.
  static double residualDb(const std::vector<float>& out, long long from) {
    const double w = 2 * M_PI * kHz * std::exp2(1 / 12.0) / 48000;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (long long i = from; i < from + 960; ++i) {
      const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
      ss += s * s, sc += s * c, cc += c * c, xs += out[2 * i] * s, xc += out[2 * i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (long long i = from; i < from + 960; ++i) {
      const double e = out[2 * i] - a * std::sin(w * static_cast<double>(i)) - b * std::cos(w * static_cast<double>(i));
      residual += e * e;
    }
    return 10 * std::log10(residual / 960 / ((a * a + b * b) / 2));
  }
};

TEST_F(KeyLockedLoop, DeckPlaysThroughTheSeamInOneStream) {
  engine->load(0, sine());
  engine->setMix(1, 0, 1);
  engine->setMix(12, 0, 1);  // key +1 at normal tempo: stretched
  engine->command(0, kSeek, 0, 1000, 0);  // beat 2: the frames before the loop are music too
  engine->command(0, 1, 0, 1, 0);
  engine->command(0, kBeatLoop, 64, 0, 0);
  const std::vector<float> out = render(48000 * 2);
  ASSERT_TRUE(voice(0).loopActive());
  ASSERT_EQ(voice(0).loopStart, 2 * kBeat);
  EXPECT_GE(voice(0).shift.outputCount, 48000 * 2 - 240) << "primed once, when it started";
  for (long long at : {24000LL, 48000LL, 72000LL}) {
    // Re-primed at every pass, the seam measured -11.6 dB; inside the loop about -73 dB.
    EXPECT_LT(residualDb(out, at - 480), -60) << "across the seam at " << at;
  }
}

TEST_F(KeyLockedLoop, BorrowedStemPlaysThroughTheSeamInOneStream) {
  Track* parent = signalTrack(kFrames, [](long long, int) { return 0.0; });
  ASSERT_TRUE(parent->expectStems(1));
  ASSERT_TRUE(parent->attachStem(0, sine()));
  engine->load(0, parent);
  engine->load(1, track(kFrames));
  engine->setMix(12, 0, 1);
  engine->command(0, kSeek, 0, 1000, 0);
  engine->command(0, kBeatLoop, 64, 0, 0);
  engine->command(1, 1, 0, 1, 0);
  block();
  ASSERT_TRUE(voice(0).loopActive());
  engine->command(1, 10, 0, 0, 0);  // the stem takes deck 0's loop and key
  render(48000 * 2);
  const Copy& c = state().copies[0];
  ASSERT_TRUE(c.looped());
  EXPECT_GE(c.shift.outputCount, 48000 * 2 - 480) << "primed once, when it started";
}

}  // namespace
}  // namespace solvane::testing
