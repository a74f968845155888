// A whole automatic set against the real engine on the virtual device. The test plays the
// application: it packs the engine's deck status and its own control values into the automix
// input, steps the automix every 20 ms, turns the actions into engine controls, commands and
// loads, and loads the next track from its list when asked. It also plays the device, one
// 105-frame callback at a time, and watches what is heard after every callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "automix/control_ids.h"
#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"
#include "jni/automix_api.h"
#include "jni/output_api.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

namespace solvane::automix {
namespace {

constexpr int kCallback = 105;
constexpr double kCallbackMicros = kCallback * 1e6 / 48000;
constexpr int kCallbacksPerStep = 9;  // a step every 19.7 ms
constexpr double kBlockSeconds = 240.0 / 48000;
constexpr float kTempoRange = 0.08f;

struct TrackSpec {
  int rate;
  double bpm;
  double firstBeatMs;
  double beats;  // after the first beat

  long long frames() const { return static_cast<long long>((firstBeatMs + beats * 60000 / bpm) / 1000 * rate); }
  double durationMs() const { return static_cast<double>(frames()) * 1000 / rate; }
};

// The application's side of one deck: the track it shows and the controls it has set.
struct AppDeck {
  Track* track = nullptr;
  int32_t id = 0;
  TrackSpec spec{};
  Track* incoming = nullptr;  // loaded, not yet installed by the engine
  TrackSpec incomingSpec{};
  bool playing = false;
  bool synced = false;
  float fader = 0.8f;
  float eq[3] = {};  // high, mid, low
  float filter = 0;
  float tempo = 0;  // the engine's tempo control: rate 1 + tempo
  int keyShift = 0;
  float stemVolume[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  float echo[3] = {0, 1, 0.5f};  // the engine's channel effect on, beats, amount
  solvane_deck_status status{};
  bool ended = false;
};

// What the listener hears after a callback.
struct Heard {
  double beat[2];
  bool running[2];
  float low[2];
  float high[2];
  float crossfader;
};

class AutomaticSet : public ::testing::Test {
 protected:
  void SetUp() override {
    const int32_t layout[] = {1, 1, 2, 1, 0, 0, 0};  // endpoint 1, stereo, main on 0-1
    ASSERT_EQ(solvane_outputs_configure(&outputs, layout, std::size(layout)), 1);
    automix = solvane_automix_create();
  }

  ~AutomaticSet() override {
    solvane_automix_destroy(automix);
    outputs.stopAll();
    for (Track* t : owned) t->release();
  }

  // A track with a click on every beat of its grid.
  Track* make(const TrackSpec& s) {
    const long long frames = s.frames();
    Track* t = Track::create(frames, s.rate, s.bpm, s.firstBeatMs);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    const double beatFrames = 60.0 / s.bpm * s.rate;
    for (long long i = 0; i < frames; ++i) {
      const double sinceBeat = std::fmod(static_cast<double>(i) - s.firstBeatMs / 1000 * s.rate + 1e9 * beatFrames, beatFrames);
      const double click = sinceBeat < 200 ? 0.3 * std::sin(2 * std::numbers::pi * 1000 * sinceBeat / s.rate) : 0;
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(click * 32767);
    }
    t->append(pcm.data(), frames);
    t->finish();
    owned.push_back(t);
    return t;
  }

  void load(int d, const TrackSpec& s) {
    Track* t = make(s);
    engine.load(d, t);
    decks[d].incoming = t;
    decks[d].incomingSpec = s;
    decks[d].playing = false;
  }

  static double beatOf(const TrackSpec& s, double ms) { return (ms - s.firstBeatMs) / (60000 / s.bpm); }

  // One device callback; the application reads what the engine reports.
  void callback() {
    device.advance(kCallbackMicros);
    const Inputs in = engine.heardInputs();
    Heard h{};
    for (int d = 0; d < 2; ++d) {
      AppDeck& k = decks[d];
      k.status = engine.status(d);
      k.ended = k.ended || k.status.ended;
      if (k.incoming != nullptr && k.status.loadCurrent) {
        k.track = k.incoming;
        k.spec = k.incomingSpec;
        k.id = static_cast<int32_t>(k.track->id());
        k.incoming = nullptr;
      }
      h.beat[d] = k.track != nullptr ? beatOf(k.spec, k.status.position) : 0;
      h.running[d] = k.status.running;
      h.low[d] = controlGet(in, controlIndex(kLow, d));
      h.high[d] = controlGet(in, controlIndex(kHigh, d));
    }
    h.crossfader = controlGet(in, controlIndex(kCrossfader, 0));
    heard.push_back(h);
  }

  solvane_automix_input pack() {
    solvane_automix_input in;
    for (int d = 0; d < 2; ++d) {
      AppDeck& k = decks[d];
      Deck& a = in.decks[d];
      if (k.ended) k.playing = false;
      k.ended = false;
      a.track = k.id;
      if (k.track != nullptr) {
        a.bpm = k.spec.bpm;
        a.firstBeat = k.spec.firstBeatMs;
        a.duration = k.spec.durationMs();
        a.position = k.status.position;
      }
      a.playing = k.playing;
      a.synced = k.synced;
      // A synced deck's tempo fader shows the tempo it follows.
      const double rate = k.synced && k.status.syncRate >= 0 ? k.status.syncRate : 1 + k.tempo;
      a.tempo = static_cast<float>((rate - 1) / kTempoRange);
      a.tempoRange = kTempoRange;
      a.fader = k.fader;
      a.eqHigh = k.eq[0];
      a.eqMid = k.eq[1];
      a.eqLow = k.eq[2];
      a.filter = k.filter;
      a.keyShift = k.keyShift;
      std::copy(std::begin(k.stemVolume), std::end(k.stemVolume), a.stemVolume);
      a.echoOn = k.echo[0];
      a.echoBeats = k.echo[1];
      a.echoWet = k.echo[2];
      a.loop64 = k.status.loopMagnitude;
      a.loopStart = k.status.loopMagnitude > 0 ? k.status.loopStart : -1;
    }
    in.crossfader = crossfader;
    in.autoLoad = true;
    in.fxOn = fxOn;
    in.fxByValue = true;
    in.fxType = fxType;
    in.fxChannels = fxChannels;
    std::fill(std::begin(in.fxRoutes), std::end(in.fxRoutes), fxChannels);
    in.fxAllowed = true;
    return in;
  }

  // The application's mapping of the automix's controls onto the engine's.
  void apply(const Action& a) {
    if (a.kind == Action::kLoad) {
      loadRequests.push_back(a.deck);
      if (next < queue.size()) load(a.deck, queue[next++]);
      return;
    }
    if (a.kind != Action::kSet) return;
    const float v = a.value;
    if (a.id == kCrossfaderId) {
      crossfader = v;
      engine.setMix(kCrossfader, 0, v);
      return;
    }
    for (int d = 0; d < 2; ++d) {
      AppDeck& k = decks[d];
      constexpr ControlType kStrip[] = {kFader, kHigh, kMid, kLow, kFilter};
      float* stripValue[] = {&k.fader, &k.eq[0], &k.eq[1], &k.eq[2], &k.filter};
      for (int s = 0; s < 5; ++s) {
        if (a.id == stripId(d, static_cast<Strip>(s))) {
          *stripValue[s] = v;
          engine.setMix(kStrip[s], d, v);
          return;
        }
      }
      constexpr ControlType kEcho[] = {kFxOn, kFxBeats, kFxAmount};
      for (int e = 0; e < 3; ++e) {
        if (a.id == echoId(d, static_cast<Echo>(e))) {
          k.echo[e] = v;
          engine.setMix(kEcho[e], d, v);
          return;
        }
      }
      if (inStemBlock(a.id, d)) {
        k.stemVolume[a.id - stemVolumeId(d, 0)] = v;
        engine.setMix(kStemVolume, 8 * d + a.id - stemVolumeId(d, 0), v);
        return;
      }
      if (a.id == buttonId(d, Button::kPlay)) {
        if (v == 1) {
          k.playing = !k.playing;
          engine.command(d, 1, 0, k.playing ? 1.0f : 0.0f, 0);
        }
        return;
      }
      if (a.id == buttonId(d, Button::kTempo)) {
        k.tempo = v * kTempoRange;
        engine.setMix(kTempo, d, k.tempo);
        return;
      }
      if (a.id == buttonId(d, Button::kSync)) {
        if (v == 1) {
          if (k.synced && k.status.syncRate >= 0) {
            // Sync off keeps the tempo the deck followed.
            k.tempo = static_cast<float>(k.status.syncRate - 1);
            engine.setMix(kTempo, d, k.tempo);
          }
          k.synced = !k.synced;
          engine.setMix(kSync, d, k.synced ? 1.0f : 0.0f);
        }
        return;
      }
      if (a.id == buttonId(d, Button::kSeek)) {
        engine.command(d, 7, 0, static_cast<float>(v * k.spec.durationMs()), 0);
        return;
      }
      if (a.id == buttonId(d, Button::kKeyShift)) {
        k.keyShift = static_cast<int>(v);
        engine.setMix(kKey, d, v);
        return;
      }
      const double padBeats = inButtonBlock(a.id, d) ? loopPadBeats(a.id & 0xFF) : 0;
      if (padBeats > 0) {
        if (v == 1) engine.command(d, 9, static_cast<int>(std::lround(64 * padBeats)), 1, 0);
        return;
      }
    }
    if (a.id >= kFxUnitId && a.id < kFxUnitId + kFxUnits) {
      const int unit = a.id - kFxUnitId;
      fxOn = v >= 0.5f ? fxOn | (1 << unit) : fxOn & ~(1 << unit);
      engine.command(0, 14, unit, v >= 0.5f ? 1.0f : 0.0f, 0);
    } else if (a.id == kFxTypeId) {
      fxType = static_cast<int>(v);
    } else if (a.id >= kFxChannelId && a.id < kFxChannelId + 4) {
      const int channel = a.id - kFxChannelId;
      fxChannels = v >= 0.5f ? fxChannels | (1 << channel) : fxChannels & ~(1 << channel);
      engine.setMix(kBeatFxOn, channel, v);
    }
  }

  // One application step: what the automix sees, what it says, what the engine is told.
  void step() {
    const solvane_automix_input in = pack();
    const int n = solvane_automix_step(automix, &in, actions, static_cast<int>(std::size(actions)));
    ASSERT_LE(n, static_cast<int>(std::size(actions)));
    solvane_automix_status s;
    solvane_automix_get_status(automix, &s);
    steps.push_back({in, s, static_cast<int>(heard.size())});
    for (int i = 0; i < n; ++i) apply(actions[i]);
  }

  struct Step {
    solvane_automix_input in;
    solvane_automix_status status;
    int heardBefore;  // heard samples before the step
  };

  Engine engine{48000};
  VirtualDevice device{{{48000, 2}}};
  Outputs outputs{&engine, &device};
  solvane::automix::AutoMix* automix = nullptr;
  AppDeck decks[2];
  float crossfader = 0;  // the engine's default
  int fxOn = 0;
  int fxType = 0;
  int fxChannels = 0b1111;
  std::vector<TrackSpec> queue;
  size_t next = 0;
  std::vector<int> loadRequests;
  solvane_automix_action actions[256];
  std::vector<Heard> heard;
  std::vector<Step> steps;
  std::vector<Track*> owned;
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
    for (int c = 0; c < kCallbacksPerStep; ++c) callback();
    step();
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
}  // namespace solvane::automix
