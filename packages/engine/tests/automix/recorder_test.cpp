// The mix recorder, driven through its flat functions by a scripted user on two decks at 120
// bpm (a step every 20 ms is 0.04 beat), and a recording handed back to an automix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "automix/control_ids.h"
#include "automix/recorder.h"
#include "desk.h"
#include "jni/recorder_api.h"

namespace solvane::automix::testing {
namespace {

constexpr int kOutFader = 16;
constexpr int kInFader = 32;

// Two loaded decks and a user's hands on them; the recorder watches every 20 ms.
class Hands {
 public:
  Hands() {
    for (int d = 0; d < 2; ++d) {
      Deck& k = in.decks[d];
      k.track = d + 1;
      k.bpm = 120;
      k.duration = 2000 * 500.0;
    }
    in.crossfader = 0;
    in.fxAllowed = true;
  }
  ~Hands() { solvane_recorder_destroy(recorder); }
  Hands(const Hands&) = delete;
  Hands& operator=(const Hands&) = delete;

  // The recorder sees the decks as they are, then 20 ms pass (looping decks wrap).
  void step() {
    const Input snapshot = in;
    solvane_recorder_step(recorder, &snapshot, suspend);
    for (Deck& d : in.decks) {
      if (!d.playing) continue;
      d.position += 20;
      if (d.loop64 > 0 && d.loopStart >= 0) {
        const double length = d.loop64 / 64.0 * 500;
        if (d.position >= d.loopStart + length) d.position -= length;
      }
    }
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  // Steps for `beats` beats, calling `each` with the beats gone so far before every step.
  void during(double beats, const std::function<void(double)>& each = [](double) {}) {
    const int n = static_cast<int>(std::lround(beats / 0.04));
    for (int i = 0; i < n; ++i) {
      each(i * 0.04);
      step();
    }
  }
  // Deck d's fader from 0.8 down along a line to 0 at the last step of `beats` beats, with
  // `also` done at every step.
  void fadeOut(int d, double beats, const std::function<void(double)>& also = [](double) {}) {
    during(beats, [&](double t) {
      in.decks[d].fader = std::max(0.0f, static_cast<float>(0.8 * (1 - t / (beats - 0.04))));
      also(t);
    });
  }
  void play(int d, float fader = 0.8f) {
    in.decks[d].playing = true;
    in.decks[d].fader = fader;
  }

  // A whole transition by hand: `from` plays alone, the other deck comes in, `from`'s fader
  // goes down over 16 beats, the other plays on for 5.
  void transition(int from) {
    play(from);
    steps(10);
    play(1 - from);
    fadeOut(from, 16);
    during(5);
  }

  struct Taken {
    int result = -1;
    int from = -1;
    int fromTrack = 0;
    int toTrack = 0;
    solvane_recording header{};
    std::vector<solvane_move> moves;

    std::vector<solvane_move> of(int control) const {
      std::vector<solvane_move> out;
      std::copy_if(moves.begin(), moves.end(), std::back_inserter(out),
                   [control](const solvane_move& m) { return m.control == control; });
      return out;
    }
  };
  Taken take(int capacity = 10000) {
    Taken t;
    t.moves.resize(static_cast<size_t>(std::max(capacity, 0)));
    t.result = solvane_recorder_take(recorder, &t.from, &t.fromTrack, &t.toTrack, &t.header, t.moves.data(), capacity);
    t.moves.resize(static_cast<size_t>(std::max(t.header.moveCount, 0)));
    return t;
  }

  Input in;
  bool suspend = false;
  Recorder* recorder = solvane_recorder_create();
};

TEST(Recorder, NothingUntilOneDeckWasHeardAloneThenTheOtherComesIn) {
  Hands h;
  h.play(0);
  h.play(1);
  h.steps(50);
  h.in.decks[0].fader = 0;
  h.steps(50);
  EXPECT_EQ(h.take().result, -1) << "both were heard from the start: nothing began";

  for (bool suspended : {true, false}) {
    Hands g;
    g.suspend = suspended;
    g.transition(0);
    EXPECT_EQ(g.take().result >= 0, !suspended);
  }
}

TEST(Recorder, ATransitionEndsFourIncomingBeatsAfterTheOutgoingDeckFellSilent) {
  Hands h;
  h.play(0);
  h.steps(10);
  h.in.decks[0].position = 20000;
  h.play(1);
  h.fadeOut(0, 16);
  h.during(3.9);
  EXPECT_EQ(h.take().result, -1) << "not before 4 incoming beats";
  h.during(0.2);
  const Hands::Taken t = h.take();
  ASSERT_GE(t.result, 0);
  EXPECT_EQ(t.from, 0);
  EXPECT_EQ(t.fromTrack, 1);
  EXPECT_EQ(t.toTrack, 2);
  EXPECT_EQ(t.header.startMs, 20000);
  EXPECT_EQ(t.header.cueMs, 0);
  EXPECT_NEAR(t.header.lengthBeats, 16, 0.05) << "the outgoing beats up to the silence";
  EXPECT_FALSE(t.header.follow);
  EXPECT_TRUE(std::is_sorted(t.moves.begin(), t.moves.end(),
                             [](const solvane_move& a, const solvane_move& b) { return a.beat < b.beat; }));
  // The fader went down along a straight line: its two ends are left.
  const std::vector<solvane_move> fader = t.of(kOutFader);
  ASSERT_EQ(fader.size(), 2u);
  EXPECT_EQ(fader[0].beat, 0);
  EXPECT_FLOAT_EQ(fader[0].value, 0.8f);
  EXPECT_FLOAT_EQ(fader[1].value, 0);
  // Controls that never moved: the outgoing deck's are left out, the incoming deck's and the
  // crossfader keep their value at the start.
  for (int id : {17, 18, 19, 20, 48, 64, 261}) EXPECT_TRUE(t.of(id).empty()) << id;
  for (int id : {1, 32, 33, 34, 35, 36, 49, 50, 53, 54, 72, 73, 74, 75}) {
    ASSERT_EQ(t.of(id).size(), 1u) << id;
    EXPECT_EQ(t.of(id)[0].beat, 0) << id;
  }
  EXPECT_TRUE(t.of(76).empty()) << "stem slots beyond the four are left out";
}

TEST(Recorder, ACurveKeepsWhatLeavesTheLineByMoreThanAHundredth) {
  const struct {
    const char* what;
    float bump;  // added to the fader at beat 8
    size_t kept;
  } cases[] = {{"a straight line", 0, 2},
               {"a bump of 0.005", 0.005f, 2},
               // The bump, and beside it the moves that now lie off the lines to it.
               {"a bump of 0.02", 0.02f, 5}};
  for (const auto& c : cases) {
    Hands h;
    h.play(0);
    h.steps(10);
    h.play(1);
    h.during(16, [&](double t) {
      const double line = 0.8 * (1 - t / 15.96);
      h.in.decks[0].fader = std::max(0.0f, static_cast<float>(line + (std::abs(t - 8) < 0.02 ? c.bump : 0)));
    });
    h.during(5);
    const std::vector<solvane_move> fader = h.take().of(kOutFader);
    EXPECT_EQ(fader.size(), c.kept) << c.what;
    const bool bumpKept = std::any_of(fader.begin(), fader.end(), [](const solvane_move& m) { return std::abs(m.beat - 8) < 0.02; });
    EXPECT_EQ(bumpKept, c.bump > 0.01f) << c.what;
  }
}

TEST(Recorder, FromDeckOneEverythingIsStoredAsIfFromDeckZero) {
  Hands h;
  h.in.fxRoutes[3] = 1;
  h.play(1);
  h.steps(10);
  h.in.crossfader = -0.3f;
  h.play(0, 0.5f);
  h.during(4);
  h.in.fxOn = 1 << 3;  // an effect switched on, routed to channel 1
  h.fadeOut(1, 12);
  h.during(5);
  const Hands::Taken t = h.take();
  ASSERT_GE(t.result, 0);
  EXPECT_EQ(t.from, 1);
  EXPECT_EQ(t.fromTrack, 2);
  EXPECT_EQ(t.toTrack, 1);
  EXPECT_FLOAT_EQ(t.of(kOutFader).front().value, 0.8f) << "deck 1's fader as control 16";
  EXPECT_FLOAT_EQ(t.of(kInFader).front().value, 0.5f) << "deck 0's fader as control 32";
  EXPECT_FLOAT_EQ(t.of(kCrossfaderId).front().value, 0.3f);
  ASSERT_EQ(t.of(kFxRouteId + 3).size(), 1u);
  EXPECT_EQ(t.of(kFxRouteId + 3)[0].value, 2) << "routing bits 0 and 1 swapped";
  const std::vector<solvane_move> unit = t.of(kFxUnitId + 3);
  ASSERT_EQ(unit.size(), 2u);
  EXPECT_TRUE(unit[0].press);
  EXPECT_EQ(unit[0].value, 1);
  EXPECT_NEAR(unit[0].beat, 4, 0.05);
  // Never switched off: closed at the end.
  EXPECT_EQ(unit[1].value, 0);
  EXPECT_EQ(unit[1].beat, t.header.lengthBeats);
}

TEST(Recorder, StoppingTheOutgoingDeckMarksTheEndWhereItStopped) {
  Hands h;
  h.play(0);
  h.steps(10);
  h.play(1);
  h.during(20);
  h.in.decks[0].playing = false;
  h.during(5);
  const Hands::Taken t = h.take();
  ASSERT_GE(t.result, 0);
  EXPECT_NEAR(t.header.lengthBeats, 20, 1e-9);
}

TEST(Recorder, StartedInsideALoopItGoesBackToTheLoopStart) {
  Hands h;
  Deck& out = h.in.decks[0];
  out.position = 64 * 500;
  out.loop64 = 256;  // 4 beats from beat 64
  out.loopStart = 64 * 500;
  h.play(0);
  h.steps(10);
  out.position = 65.5 * 500;
  h.in.decks[1].position = 2000;
  h.play(1);
  h.step();
  h.in.decks[0].playing = false;
  h.during(5);
  const Hands::Taken t = h.take();
  ASSERT_GE(t.result, 0);
  EXPECT_EQ(t.header.startMs, 64 * 500);
  EXPECT_NEAR(t.header.cueMs, 2000 - 750, 1e-9) << "where the incoming deck was 1.5 beats earlier";
  EXPECT_TRUE(t.header.follow);
  ASSERT_GE(t.moves.size(), 4u);
  EXPECT_EQ(t.moves[0].beat, 0);
  EXPECT_EQ(t.moves[0].control, kInFader);
  EXPECT_EQ(t.moves[0].value, 0);
  EXPECT_EQ(t.moves[1].control, 290) << "pad 34, a loop of 4 beats";
  EXPECT_TRUE(t.moves[1].press);
  EXPECT_NEAR(t.moves[2].beat, 1.499, 1e-9);
  EXPECT_EQ(t.moves[2].control, kInFader);
  EXPECT_NEAR(t.moves[3].beat, 1.5, 1e-9);
  EXPECT_NEAR(t.header.lengthBeats, 1.54, 1e-9) << "stopped a step later";
}

TEST(Recorder, TheIncomingDeckCuedBackStartsAfresh) {
  Hands h;
  h.play(0);
  h.steps(10);
  h.play(1);
  h.during(8);
  h.in.decks[1].position -= 500;  // a beat back
  h.step();
  h.during(4);
  h.in.decks[0].playing = false;
  h.during(5);
  const Hands::Taken t = h.take();
  ASSERT_GE(t.result, 0);
  EXPECT_NEAR(t.header.lengthBeats, 4, 0.05) << "the new recording began after the cue";
  EXPECT_EQ(h.take().result, -1);
}

TEST(Recorder, AnOutgoingJumpEndsItIfTheFaderClosesWithinAnIncomingBeat) {
  const struct {
    double closeAfter;  // incoming beats after the jump
    bool kept;
  } cases[] = {{0.5, true}, {1.2, false}};
  for (const auto& c : cases) {
    Hands h;
    h.play(0);
    h.steps(10);
    h.play(1);
    h.during(8);
    h.in.decks[0].position = 100 * 500;  // a cue point far ahead
    h.during(c.closeAfter);
    h.in.decks[0].fader = 0;
    h.during(6);
    const Hands::Taken t = h.take();
    EXPECT_EQ(t.result >= 0, c.kept) << c.closeAfter;
    if (c.kept) {
      // Eight beats of steps, the first of which began the recording.
      EXPECT_NEAR(t.header.lengthBeats, 7.96, 1e-6) << "ended at the jump";
    }
  }
}

TEST(Recorder, AbandonedAfter512BeatsAndTheQueueKeepsTheLastFour) {
  Hands h;
  h.play(0);
  h.steps(10);
  h.play(1);
  h.during(600);
  h.in.decks[0].fader = 0;
  h.during(5);
  EXPECT_EQ(h.take().result, -1);

  Hands q;
  for (int n = 0; n < 5; ++n) {
    q.in.decks[0].track = 10 + n;
    q.in.decks[1].track = 20 + n;
    q.transition(n % 2);
    q.in.decks[n % 2].playing = false;
    q.steps(2);
  }
  for (int n = 1; n < 5; ++n) {
    const Hands::Taken t = q.take();
    ASSERT_GE(t.result, 0) << n;
    EXPECT_EQ(t.fromTrack, n % 2 == 0 ? 10 + n : 20 + n) << "the oldest was dropped";
  }
  EXPECT_EQ(q.take().result, -1);
}

TEST(Recorder, TakingIntoASmallBufferKeepsWhatFitsAndCountsAll) {
  Hands h;
  h.transition(0);
  h.in.decks[0].track = 7;
  h.transition(1);
  const Hands::Taken small = h.take(2);
  ASSERT_GT(small.result, 2);
  EXPECT_EQ(small.header.moveCount, 2);
  EXPECT_EQ(small.moves.size(), 2u);
  const Hands::Taken next = h.take();
  EXPECT_EQ(next.fromTrack, 2) << "the next recording";
  EXPECT_EQ(next.header.moveCount, next.result);
  int from = 5;
  EXPECT_EQ(solvane_recorder_take(h.recorder, &from, nullptr, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(from, 5) << "nothing written from an empty queue";
}

TEST(SetRecording, ChecksTheHeaderAndDropsBadMoves) {
  solvane_move moves[] = {{4, 16, 0.5f, false}, {NAN, 16, 0.2f, false}, {2, 16, 0.7f, false},
                          {-1, 17, 0, false},   {3, 17, INFINITY, false}, {2, 1, 1, false}};
  const struct {
    const char* what;
    solvane_recording r;
    bool held;
  } cases[] = {
      {"no moves", {1000, 0, 16, false, 0, nullptr}, true},
      {"negative length", {1000, 0, -1, false, 0, nullptr}, false},
      {"a start that is not finite", {NAN, 0, 16, false, 0, nullptr}, false},
      {"moves missing", {1000, 0, 16, false, 3, nullptr}, false},
      {"too many moves", {1000, 0, 16, false, 100001, moves}, false},
      {"moves to check", {4000, -1, 16, true, 6, moves}, true},
  };
  for (const auto& c : cases) {
    Desk d;
    d.load(0, 1, 120, 100);
    d.load(1, 2, 120, 100);
    d.automix.enable(true);
    solvane_automix_set_recording(&d.automix, 1, 2, &c.r, true);
    ASSERT_TRUE(d.stepUntil(Status::kPlanned)) << c.what;
    MixOption o[4];
    const int n = d.automix.options(o, 4);
    EXPECT_EQ(std::any_of(o, o + n, [](const MixOption& m) { return m.technique == kRecorded; }), c.held) << c.what;
  }
  // What was kept of the moves: in beat order, the bad ones gone, the cue raised to 0, the
  // length cut to 4096 beats.
  Desk d;
  d.load(0, 1, 120, 10000);
  d.load(1, 2, 120, 100);
  d.automix.enable(true);
  solvane_recording r{4000, -1, 5000, true, 6, moves};
  solvane_automix_set_recording(&d.automix, 1, 2, &r, true);
  ASSERT_TRUE(d.stepUntil(Status::kMixing));
  const Plan* p = d.automix.running();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->technique, kRecorded);
  EXPECT_EQ(p->length, 4096);
  EXPECT_TRUE(p->follow);
  EXPECT_EQ(p->cueMs, 0);
  ASSERT_EQ(p->lanes.size(), 2u);
  EXPECT_EQ(p->lanes[0].control, 16);
  ASSERT_EQ(p->lanes[0].points.size(), 2u);
  EXPECT_EQ(p->lanes[0].points[0].beat, 2);
  EXPECT_EQ(p->lanes[0].points[1].beat, 4);
  EXPECT_EQ(p->lanes[1].control, 1);
}

// The user's own transition, performed by hand from one deck into the other, is offered back
// as "Your mix" when the same two tracks meet again the other way round, and replays rebased on
// the faders as they are then.
TEST(SetRecording, AUsersTransitionReturnsAsYourMix) {
  for (int recorded : {0, 1}) {
    SCOPED_TRACE(recorded == 0 ? "recorded from deck 0" : "recorded from deck 1");
    const int o = recorded;
    const float towardsIncoming = o == 0 ? 1.0f : -1.0f;
    Hands h;
    h.in.decks[o].track = 11;
    h.in.decks[1 - o].track = 12;
    h.in.crossfader = 0;
    h.play(o);
    h.steps(10);
    h.in.decks[o].position = 40 * 500;
    h.play(1 - o);
    h.fadeOut(o, 16, [&](double t) { h.in.crossfader = static_cast<float>(towardsIncoming * t / 15.96); });
    h.during(5);
    Hands::Taken t = h.take();
    ASSERT_GE(t.result, 0);
    ASSERT_EQ(t.from, o);
    EXPECT_FLOAT_EQ(t.of(kCrossfaderId).back().value, 1) << "stored as from deck 0: the crossfader goes right";
    EXPECT_FLOAT_EQ(t.of(kOutFader).front().value, 0.8f);

    // Replayed from the other deck.
    const int p = 1 - o;
    Desk d;
    d.in.crossfader = p == 0 ? -1.0f : 1.0f;
    d.load(p, 11, 120, 100);
    d.load(1 - p, 12, 120, 100);
    d.automix.enable(true);
    solvane_automix_set_recording(&d.automix, t.fromTrack, t.toTrack, &t.header, false);
    ASSERT_TRUE(d.stepUntil(Status::kPlanned));
    d.step();
    MixOption opts[4];
    const int n = d.automix.options(opts, 4);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(opts[1].technique, kRecorded);
    EXPECT_NEAR(opts[1].length, 16, 0.05);
    EXPECT_FALSE(opts[1].chosen);
    d.automix.pick(kRecorded);
    d.in.decks[p].fader = 0.4f;  // the outgoing fader stands lower than it did
    d.step();
    EXPECT_STREQ(d.automix.status().text, "Your mix \u00b7 4 bars");
    const double begun = d.stepUntilBegun();
    EXPECT_NEAR(begun, 40, 0.05);
    while (d.beat(p) < 48) d.step();
    EXPECT_NEAR(d.in.decks[p].fader, 0.2f, 0.01f) << "half of the recorded 0.4 at beat 8";
    EXPECT_NEAR(d.in.crossfader, p == 0 ? 0.5f : -0.5f, 0.01f) << "half way to the incoming deck";
  }
}

}  // namespace
}  // namespace solvane::automix::testing
