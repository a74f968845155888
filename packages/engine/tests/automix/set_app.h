#pragma once

// The application around an automix and a real engine on the virtual device, for whole sets:
// it packs the engine's deck status and its own control values into the automix input, steps
// the automix, turns the actions into engine controls, commands and loads, and loads the next
// track from its list when asked. It also plays the device, one 105-frame callback at a time,
// and notes what is heard after every callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "automix/control_ids.h"
#include "core/controls.h"
#include "core/engine.h"
#include "jni/automix_api.h"
#include "jni/engine_api.h"
#include "jni/output_api.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

namespace solvane::automix::testing {

inline constexpr int kCallback = 105;
inline constexpr double kCallbackMicros = kCallback * 1e6 / 48000;
inline constexpr int kCallbacksPerStep = 9;  // a step every 19.7 ms
inline constexpr double kBlockSeconds = 240.0 / 48000;
inline constexpr float kTempoRange = 0.08f;

struct TrackSpec {
  int rate;
  double bpm;
  double firstBeatMs;
  double beats;  // after the first beat
  int tag = 0;    // which of the test's own tracks it is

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
  bool stemsReady = false;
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

// One application step: what the automix saw and said.
struct Step {
  solvane_automix_input in;
  solvane_automix_status status;
  int heardBefore;  // heard samples before the step
};

class SetApp {
 public:
  SetApp() {
    const int32_t layout[] = {1, 1, 2, 1, 0, 0, 0};  // endpoint 1, stereo, main on 0-1
    EXPECT_EQ(solvane_outputs_configure(&outputs, layout, std::size(layout)), 1);
  }
  virtual ~SetApp() {
    solvane_automix_destroy(automix);
    outputs.stopAll();
    for (Track* t : owned) solvane_track_release(t);
  }
  SetApp(const SetApp&) = delete;
  SetApp& operator=(const SetApp&) = delete;

  // The track a spec stands for; the application keeps it until the end.
  virtual Track* make(const TrackSpec& s) = 0;
  // Whether the track's stems are ready, as the application reports it.
  virtual bool stemsOf(const TrackSpec&) const { return false; }

  void load(int d, const TrackSpec& s) {
    Track* t = make(s);
    owned.push_back(t);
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
        k.id = static_cast<int32_t>(solvane_track_id(k.track));
        k.stemsReady = stemsOf(k.spec);
        k.incoming = nullptr;
        onInstalled(d);
      }
      h.beat[d] = k.track != nullptr ? beatOf(k.spec, k.status.position) : 0;
      h.running[d] = k.status.running;
      h.low[d] = controlGet(in, controlIndex(kLow, d));
      h.high[d] = controlGet(in, controlIndex(kHigh, d));
    }
    h.crossfader = controlGet(in, controlIndex(kCrossfader, 0));
    heard.push_back(h);
  }

  // A track the engine has just installed on a deck.
  virtual void onInstalled(int /*deck*/) {}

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
      a.stemsReady = k.stemsReady;
      std::copy(std::begin(k.stemVolume), std::end(k.stemVolume), a.stemVolume);
      a.echoOn = k.echo[0];
      a.echoBeats = k.echo[1];
      a.echoWet = k.echo[2];
      a.loop64 = k.status.loopMagnitude;
      a.loopStart = k.status.loopMagnitude > 0 ? k.status.loopStart : -1;
    }
    in.crossfader = crossfader;
    in.autoLoad = autoLoad;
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

  // The device plays for one application step, then the application steps.
  void stepWithDevice() {
    for (int c = 0; c < kCallbacksPerStep; ++c) callback();
    step();
  }

  Engine engine{48000};
  VirtualDevice device{{{48000, 2}}};
  Outputs outputs{&engine, &device};
  AutoMix* automix = solvane_automix_create();
  AppDeck decks[2];
  float crossfader = 0;  // the engine's default
  bool autoLoad = true;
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

}  // namespace solvane::automix::testing
