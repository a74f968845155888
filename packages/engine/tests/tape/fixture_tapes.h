/*
 * Builds one hand-made start State and one hand-made Tape for the fixture tests. handMadeState
 * fills, in turn, the four voices with their strips, the channel echoes, the held units, the
 * applied and taken inputs, the effect units, the main and cue buses, and the few top-level
 * members. handMadeTape sets a tape header, per-deck track data, an operation list and two loads.
 * Each function returns a fresh object, and nothing is shared between the two.
 */
#pragma once

// Hand-made tapes whose arrays are kept as fixtures: every member the arrays carry is set here,
// each to a value of its own, so that moving, dropping or re-encoding any of them changes the
// arrays. A change of the stored format must fail the fixture tests; these values never change.

#include <memory>
#include <vector>

#include "core/state.h"
#include "tape/tape.h"

namespace solvane::testing {

// A State with every member the start snapshot carries set, voice by voice and unit by unit.
inline std::unique_ptr<State> handMadeState() {
  // The State is built on the heap and returned through a unique_ptr, so the caller owns it and
  // its members start as a new State has them.
  auto s = std::make_unique<State>();
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = s->voices[d];
    const double b = 1000.0 * (d + 1);  // each deck's values apart from the others'
    // Every deck value is offset from b, so deck 1's position is 2000 + 0.5 = 2000.5, and deck 3's
    // is 4000.5.
    v.position = b + 0.5;
    v.playing = d % 2 == 0;
    v.cueHeld = d == 1;
    v.hotCueHeld = d == 3;
    // Only deck 3 holds a hot cue, slot 6, matching hotCueHeld; every other deck has -1 for no
    // held cue.
    v.heldHotCue = d == 3 ? 6 : -1;
    v.cuePoint = b + 1.25;
    // Slot 5 is left empty with -1; the others are b + 10 + k, so deck 3's slot 7 is 4000 + 10 + 7
    // = 4017.
    for (int k = 0; k < 8; ++k) v.hotCues[k] = k == 5 ? -1 : b + 10 + k;
    v.hand = d == 2;
    v.handLast = b + 2.5;
    v.handSpeed = 0.75 + d;
    v.handDrive = d != 0;
    v.segmentStart = {b * 10 + 1, b + 3};
    // All 64 hand points are filled so that every ring slot reaches the array; deck 2's slot 63
    // has a second value of 3000 + 0.125 * 63 = 3007.875.
    for (int k = 0; k < 64; ++k) v.handPoints[k] = {b * 10 + 100 + k, b + 0.125 * k};
    v.handHead = 5 + d;
    v.handCount = 40 + d;
    v.lastPoint = {b * 10 + 2, b + 4};
    v.lastEvent = b * 10 + 3;
    v.interval = 8000 + d;
    v.regular = 3 + d;
    v.handVelocity = 0.001 * (d + 1);
    v.releasing = d == 2;
    v.releaseAt = b * 10 + 4;
    v.speed = 0.9 + 0.01 * d;
    v.coasting = d == 1;
    v.nudge = 0.02 * d;
    v.lastOut[0] = 0.1f * static_cast<float>(d + 1);
    v.lastOut[1] = -0.2f * static_cast<float>(d + 1);
    v.syncOn = d < 2;
    v.syncOrder = 11 + d;
    v.tempo = 0.03f * static_cast<float>(d);
    v.bend = 0.001 * d;
    v.rateHeld = d == 3;
    v.heldRate = 1.05 + d;
    v.bendShown = 0.002 * d;
    // Deck 0 alone is the leader, with -1 as its sync rate and its lead; decks 1 to 3 get lead 0
    // and sync rates 1.01, 2.02 and 3.03.
    v.syncRate = d == 0 ? -1 : 1.01 * d;
    v.lead = d == 0 ? -1 : 0;
    v.leader = d == 0;
    v.shift.lowCount = 700 + d;
    v.shift.outputCount = 710 + d;
    v.shift.furthest = 720 + d;
    v.shift.highLast = b + 5.5;
    v.shift.lowLast = b + 6.5;
    v.shift.writeIndex = 1000 + d;
    v.shift.highCountdown = 30 + d;
    v.shift.lowCountdown = 40 + d;
    v.shift.lowSub = 3 + d;
    v.shift.lowFrameIndex = d;
    v.shift.highFrameIndex = 4 - d;
    v.shift.markerIndex = 7 - d;
    v.streamOn = d == 1;
    v.streamRestart = d == 0;
    v.streamGain = 0.5f + 0.125f * static_cast<float>(d);
    v.streamAt = b + 7.5;
    v.shift.highStrength = 2.5f + static_cast<float>(d);
    v.shift.lowStrength = 3.5f + static_cast<float>(d);
    v.endCount = 2 + d;
    v.loopBeats = 64 * (d + 1);
    v.loopStart = b + 100;
    v.loopEnd = b + 200;
    v.loopManual = d == 2;
    // Only deck 1 has a loop-in point (2050); the rest keep -1.
    v.loopIn = d == 1 ? b + 50 : -1;
    v.pendingBeats = 16 * d;
    v.pendingStart = b + 300;
    v.pendingBeat = b + 301;
    v.travelled = b + 302;
    v.blockEnd = b + 303;
    // d % 3 gives edge modes 0, 1, 2, 0, staying within the modes a reader accepts.
    v.edgeMode = d % 3;
    v.edgeRest = 0.25 * d;
    v.savedBeats = 32 + d;
    v.savedStart = b + 400;
    v.savedEnd = b + 500;
    v.savedManual = d == 3;
    Strip& st = v.strip;
    for (int k = 0; k < Isolator::kSections; ++k) {
      // Each isolator section gets five coefficients and two state pairs offset by its section
      // index k, so moving a section changes its values.
      st.isolator.sections[k] = {b + k + 0.1, b + k + 0.2, b + k + 0.3, b + k + 0.4, b + k + 0.5};
      st.isolatorState[k][0] = {b + k + 0.01, b + k + 0.03};
      st.isolatorState[k][1] = {b + k + 0.02, b + k + 0.04};
    }
    st.isolator.low = 0.5f;
    st.isolator.mid = 0.75f + static_cast<float>(d);
    st.isolator.high = 1.25f;
    st.isolator.ready = d != 1;
    st.filter = {b + 0.6, b + 0.7, b + 0.8, b + 0.9, b + 0.95};
    st.filterState[0] = {b + 0.05, b + 0.07};
    st.filterState[1] = {b + 0.06, b + 0.08};
    st.lastFilter = -0.25f * static_cast<float>(d);
    st.fader = 0.64f;
    st.trim = 1.5f + static_cast<float>(d);
    st.cue = d == 2 ? 0.64f : 0.0f;
    st.quiet = d == 3;
    for (int k = 0; k < 9; ++k) v.stemGains[k] = 0.1f * static_cast<float>(k + d);
  }
  for (int d = 0; d < kDecks; ++d) {
    Echo& e = s->echoes[d];
    e.write = 50000 + d;
    e.start = 100 + d;
    e.delay = 12000.5 + d;
    e.previous = 6000.25 + d;
    e.progress = 0.375;
    e.input = d == 0 ? 1.0f : 0.0f;
    e.wet = 0.7f;
    e.feedback = 0.6f - 0.1f * static_cast<float>(d);
    e.cue = 0.5f;
    e.low[0] = {0.001 * (d + 1), 0.002};
    e.low[1] = {0.003, 0.004 * (d + 1)};
    e.high[0] = {0.005, 0.006};
    e.high[1] = {0.007, 0.008 + d};
    // Deck 3 idles for kLongIdle and the others for 400 + d, so both the finite case and the
    // long-idle case are written.
    e.idle = d == 3 ? kLongIdle : 400 + d;
  }
  // Only held units 0 and 2 are set; 1 and 3 keep their defaults from the new State.
  s->fx.heldUnit[0] = 4;
  s->fx.heldUnit[2] = 11;
  for (Inputs* in : {&s->inputs, &s->taken}) {
    // The one loop fills both input sets, with taken offset by 0.5 on a few members; the
    // crossfader becomes -0.4 for inputs and the float nearest 0.1 for taken.
    const float b = in == &s->inputs ? 0 : 0.5f;  // taken apart from inputs
    for (int d = 0; d < kDecks; ++d) {
      DeckInputs& x = in->deck[d];
      const auto f = static_cast<float>(d);
      x = {0, 0.7f - b, 0.1f * f, -0.1f * f, 0.2f, -0.3f + f / 10, 0.01f * f, d == 1 ? 1.0f : 0.0f,
           d == 2 ? 1.0f : 0.0f, -3 + f};
      in->key[d] = f - 1;
      // Stem masks run 255, 254, 253, 252, and lentStems sets one bit per deck (1, 2, 4, 8).
      in->stems[d] = 255 - d;
      in->lentStems[d] = 1 << d;
      for (int k = 0; k < kStemSlots; ++k) {
        in->stemVolume[d][k] = 1 - 0.0625f * static_cast<float>(k);
        in->lentStemVolume[d][k] = 0.5f + 0.0625f * static_cast<float>(k + d);
      }
      in->fxOn[d] = d == 0 ? 1.0f : 0.0f;
      in->fxBeats[d] = 0.5f * (f + 1);
      in->fxAmount[d] = 0.25f + b;
      in->fxKind[d] = 4 + f;
      in->side[d] = static_cast<float>(d % 3 - 1);
      in->beatFxOn[d] = d == 3 ? 0.0f : 1.0f;
    }
    in->crossfader = -0.4f + b;
    in->master = 0.9f;
    in->beatFxBeats = 0.75f;
  }
  for (int u = 0; u < kFxUnits; ++u) {
    FxUnit& x = s->fx.units[u];
    x.active = u % 2 == 0;
    x.starting = u == 3;
    x.stopRequested = u == 5;
    x.channelsFixed = u % 3 == 0;
    x.releasing = u == 4;
    // The channel masks are kept below 16 by % 16, and each is shifted by a different step so that
    // no two fields share a value.
    x.channels = static_cast<uint8_t>(u % 16);
    x.pressing = static_cast<uint8_t>((u + 1) % 16);
    x.beatPressHeld = u == 7;
    x.heldChannels = static_cast<uint8_t>((u + 2) % 16);
    // Units 4 and 9 (u % 5 == 4) have no pressing deck; the rest take u % 4.
    x.pressingDeck = u % 5 == 4 ? kNoDeck : static_cast<uint8_t>(u % 4);
    x.ownBeats = 0.25 * u;
    x.wet = 0.05f * static_cast<float>(u);
    // u % 5 - 1 runs from -1 to 3, covering no clock deck and each deck index.
    x.clockDeck = u % 5 - 1;
    x.elapsed = 1.5 * u;
    x.stopTime = 2.0 + u;
    x.period = 0.5 + u;
    x.offset = 0.125 * u;
    x.periodFrames = 12000.0 + u;
    x.firstBoundary = 600.0 + u;
    x.elapsedFrames = 48000 + u;
  }
  for (FxBus* bus : {&s->fx.main, &s->fx.cue}) {
    // p is 0 for the main bus and 1 for the cue bus, and it offsets the cue bus's values by one,
    // for example frame 96000 against 96001.
    const int p = bus == &s->fx.main ? 0 : 1;
    for (int r = 0; r < kDelayRecords; ++r) {
      DelayRecord& x = bus->delays[r];
      x.start = 10 * r + p;
      x.delay = 24000.5 + r;
      x.feedback = 0.6f;
      x.gain = 0.25f * static_cast<float>(r + p);
      x.bypass = r == 2;
      x.low[0] = 0.01f;
      x.low[1] = 0.02f;
      x.high[0] = 0.03f;
      x.high[1] = 0.04f * static_cast<float>(r + 1);
      // Record 1 of each bus idles for kLongIdle; the others idle for 77 + r.
      x.idle = r == 1 ? kLongIdle : 77 + r;
    }
    bus->frame = 96000 + p;
    bus->captureFrom = 4800 + p;
    bus->modWrite = 300 + p;
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < 4; ++k) bus->allpass[ch][k] = 0.01f * static_cast<float>(4 * ch + k + p);
    }
    bus->phaserFeedback[0] = 0.3f;
    bus->phaserFeedback[1] = -0.3f;
    bus->reverb.idle = 1234 + p;
    bus->reverb.start = 5678 + p;
    bus->reverb.decay = 96000.5;
    bus->reverb.tail = 192000.25;
    for (int k = 0; k < 8; ++k) bus->reverb.gains[k] = 0.8f - 0.01f * static_cast<float>(k + p);
  }
  s->masterGain = 0.81f;
  s->syncCounter = 14;
  // The test of the kept array expects a press base of 123456789.5, hasBase true and 4321 frames
  // since the press clock was taken.
  s->press.restore(123456789.5, true, 4321);
  s->clock = 480000;
  s->latency = 23456.75;
  return s;
}

// A tape with an operation of every form and two loads, as the recorder would cut one.
inline Tape handMadeTape() {
  Tape t;
  t.rate = 48000;
  t.length = 960000;
  t.fromDeck = 0;
  t.toDeck = 1;
  t.mixStart = 96000;
  t.mixEnd = 480000;
  // Bits 0 and 1 are set, the same decks as fromDeck and toDeck.
  t.decks = 0b0011;
  t.clock = 5000000000;
  for (int d = 0; d < kDecks; ++d) {
    // Deck 3 is left without a track (id, rate and bpm all 0); odd decks get 44100 + 3900 = 48000
    // and even decks 44100.
    t.trackId[d] = d == 3 ? 0 : 40 + static_cast<uint64_t>(d);
    t.trackRate[d] = d == 3 ? 0 : 44100 + 3900 * (d % 2);
    t.bpm[d] = d == 3 ? 0 : 120 + 2.5 * d;
    t.firstBeat[d] = 10.5 * d;
    t.position[d] = 30000 + 1000.25 * d;
    t.minPosition[d] = 29000 + 1000.25 * d;
    t.maxPosition[d] = 50000 + 1000.25 * d;
  }
  // The operations are listed in nondecreasing order of their first field, with several sharing a
  // frame. The two kLoad operations, for deck 2 at 4800 and deck 3 at 9600, match the entries in
  // loads.
  t.ops = {
      {0, LogType::kReplayClock, 0, 0, 0, 0, 0},
      {0, LogType::kControl, 9, 0, 0, 0.1f, 0},
      {2400, LogType::kClock, 0, 0, 0, 0, 50000},
      {2400, LogType::kLatency, 0, 0, 0, 0, 23000},
      {2400, LogType::kCommand, 1, 1, 0, 1, 0},
      {2400, LogType::kCommand, 0, 3, 1, -0.015625f, 49000},
      {4800, LogType::kClock, 0, 0, 0, 0, 100020},
      {4800, LogType::kLoad, 2, 0, 0, 0, 0},
      {4800, LogType::kControl, 138, 0, 0, 1, 0},
      {4800, LogType::kControl, 36, 0, 0, -0.3f, 0},
      {4800, LogType::kClock, 0, 0, 0, 0, 100030},
      {5040, LogType::kReplayClock, 0, 0, 0, 0, 105000},
      {5040, LogType::kCommand, 2, 9, 64, 0, 104990},
      {5100, LogType::kReplayClock, 0, 0, 0, 0, 106300},
      {5100, LogType::kControl, 50, 0, 0, 0.5f, 0},
      {9600, LogType::kClock, 0, 0, 0, 0, 200000},
      {9600, LogType::kLoad, 3, 0, 0, 0, 1},
  };
  // Each load's first two values repeat the deck and frame of its kLoad operation; deck 3's load
  // is zero apart from its id, as in the header.
  t.loads = {{2, 4800, 77, 44100, 126, 15.5, 0, 1200.5}, {3, 9600, 78, 0, 0, 0, 0, 0}};
  return t;
}

}  // namespace solvane::testing
