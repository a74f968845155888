// A whole automatic set against the real engine on the virtual device. The test plays the
// application (set_app.h): it steps the automix every 20 ms, turns the actions into engine
// controls, commands and loads, loads the next track from its list when asked, and watches what
// is heard after every device callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "set_app.h"

namespace solvane::automix::testing {
namespace {

class AutomaticSet : public ::testing::Test, public SetApp {
 protected:
  // A track with a click on every beat of its grid.
  Track* make(const TrackSpec& s) override {
    const long long frames = s.frames();
    Track* t = solvane_track_new(frames, s.rate, s.bpm, s.firstBeatMs);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    const double beatFrames = 60.0 / s.bpm * s.rate;
    for (long long i = 0; i < frames; ++i) {
      const double sinceBeat = std::fmod(static_cast<double>(i) - s.firstBeatMs / 1000 * s.rate + 1e9 * beatFrames, beatFrames);
      const double click = sinceBeat < 200 ? 0.3 * std::sin(2 * std::numbers::pi * 1000 * sinceBeat / s.rate) : 0;
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(click * 32767);
    }
    solvane_track_append(t, pcm.data(), frames);
    solvane_track_finish(t);
    return t;
  }
};

// One transition as the automix announced it.
struct Transition {
  int from;
  int to;
  double start;   // planned outgoing beat
  double length;  // beats
  size_t begun;   // first step in state 4
  size_t landed;  // first step after it
};

TEST_F(AutomaticSet, RunsThroughTwoTransitionsOnItsOwn) {
  // Three tracks with grids at different tempos, rates and first beats. The first track is
  // cued at its beat 40 of 72 (E = 68): the phrase from 48 takes 16 beats. The second enters
  // on its bar at beat 4 and is heard alone from beat 20: its transition takes the 32 beats
  // from 32.
  const TrackSpec opening{48000, 122, 120, 72};
  queue = {{44100, 126, -300, 72}, {48000, 124, 50, 64}};
  load(0, opening);
  for (int i = 0; i < 3; ++i) callback();
  engine.command(0, 7, 0, static_cast<float>(opening.firstBeatMs + 40 * 60000 / opening.bpm), 0);
  for (int i = 0; i < 3; ++i) callback();
  solvane_automix_enable(automix, true);

  // Until the next track has been asked for a third time (for the second track, then after
  // each transition), and a little longer.
  const int kMostSteps = static_cast<int>(120e6 / (kCallbacksPerStep * kCallbackMicros));
  int tail = 40;
  for (int n = 0; n < kMostSteps && tail > 0; ++n) {
    stepWithDevice();
    if (loadRequests.size() >= 3) --tail;
  }

  // The transitions, from the status the automix reported at each step.
  std::vector<Transition> transitions;
  for (size_t i = 1; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const Step& before = steps[i - 1];
    if (s.status.state == Status::kMixing && before.status.state != Status::kMixing) {
      ASSERT_EQ(before.status.state, Status::kPlanned);
      const Deck& out = before.in.decks[before.status.from];
      // Not sscanf: mingw-w64's reads no format with bytes beyond ASCII.
      const std::string_view text = before.status.text;
      const std::string_view name = "Bass swap \u00b7 ";
      ASSERT_TRUE(text.starts_with(name)) << text;
      int bars = 0;
      ASSERT_EQ(std::from_chars(text.data() + name.size(), text.data() + text.size(), bars).ec, std::errc{}) << text;
      transitions.push_back({s.status.from, s.status.to, beatNow(out) + before.status.beatsUntil, 4.0 * bars, i, 0});
    }
    if (s.status.state != Status::kMixing && before.status.state == Status::kMixing) transitions.back().landed = i;
  }
  ASSERT_EQ(transitions.size(), 2u);
  EXPECT_EQ(transitions[0].from, 0);
  EXPECT_EQ(transitions[1].from, 1);
  EXPECT_EQ(transitions[0].start, 48);
  EXPECT_EQ(transitions[0].length, 16);
  EXPECT_EQ(transitions[1].start, 32);
  EXPECT_EQ(transitions[1].length, 32);

  const TrackSpec specs[] = {opening, queue[0], queue[1]};
  for (size_t n = 0; n < transitions.size(); ++n) {
    const Transition& t = transitions[n];
    SCOPED_TRACE("transition " + std::to_string(n + 1));
    ASSERT_GT(t.landed, t.begun);
    const TrackSpec& outSpec = specs[n];
    const TrackSpec& inSpec = specs[n + 1];
    const double block = kBlockSeconds * outSpec.bpm / 60;  // one block in outgoing beats
    // The incoming track enters on its first bar at or after its start.
    const double cueBeat = 4 * std::ceil(beatOf(inSpec, 0) / 4 - 1e-9);

    // (1) The incoming track's cue sounds on the planned beat: once both run, the incoming
    // beats since the cue equal the outgoing beats since the start, within a block.
    // (2) Throughout the overlap they stay within 1 % of a beat.
    // (3) The bass swap: both low EQs cross half-way within the quarter beat after the
    // middle (plus one step and the device's latency).
    const size_t from = static_cast<size_t>(steps[t.begun].heardBefore);
    const size_t to = static_cast<size_t>(steps[t.landed].heardBefore);
    bool first = true;
    double worst = 0;
    double inLowUp = -1;
    double outLowDown = -1;
    for (size_t i = from; i < to; ++i) {
      const Heard& h = heard[i];
      if (!h.running[t.from] || !h.running[t.to]) continue;
      const double elapsed = h.beat[t.from] - t.start;
      const double offset = (h.beat[t.to] - cueBeat) - elapsed;
      if (first) {
        EXPECT_LE(std::abs(offset), block) << "at the start";
        EXPECT_LT(elapsed, 0.1) << "the incoming deck started late";
        first = false;
      }
      worst = std::max(worst, std::abs(offset));
      if (inLowUp < 0 && h.low[t.to] > -0.5f) inLowUp = elapsed;
      if (outLowDown < 0 && h.low[t.from] < -0.5f) outLowDown = elapsed;
    }
    EXPECT_FALSE(first) << "both decks were heard running";
    EXPECT_LE(worst, 0.01);
    const double half = t.length / 2;
    const double slack = (kCallbacksPerStep * kCallbackMicros / 1e6 + device.latencyMicros() / 1e6) * outSpec.bpm / 60 + block;
    EXPECT_GE(inLowUp, half);
    EXPECT_LE(inLowUp, half + 0.25 + slack);
    EXPECT_GE(outLowDown, half);
    EXPECT_LE(outLowDown, half + 0.25 + slack);

    // (4) Afterwards the borrowed controls are back: the equalisers of both decks at 0, the
    // crossfader fully on the incoming deck, the outgoing deck stopped, sync released.
    const Heard& after = heard[to + 2 * kCallbacksPerStep];
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(after.low[d], 0) << "deck " << d;
      EXPECT_EQ(after.high[d], 0) << "deck " << d;
    }
    EXPECT_EQ(after.crossfader, t.to == 1 ? 1 : -1);
    EXPECT_FALSE(after.running[t.from]);
    EXPECT_TRUE(after.running[t.to]);
    EXPECT_FALSE(decks[t.to].synced);
  }

  // What the automix announced: the beats until the start counting down while planned, the
  // progress rising through the transition.
  for (size_t i = 1; i < steps.size(); ++i) {
    const solvane_automix_status& now = steps[i].status;
    const solvane_automix_status& before = steps[i - 1].status;
    if (now.state == Status::kPlanned && before.state == Status::kPlanned) {
      EXPECT_LE(now.beatsUntil, before.beatsUntil);
    }
    if (now.state == Status::kMixing) {
      EXPECT_GE(now.progress, before.state == Status::kMixing ? before.progress : 0.0);
      EXPECT_LE(now.progress, 1);
    }
  }

  // (5) The next track was asked for: the second track at the start, then after each
  // transition on the deck that went quiet.
  EXPECT_EQ(loadRequests, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(steps.back().status.from, 0);
}

}  // namespace
}  // namespace solvane::automix::testing
