/*
 * Decides whether a State may be rendered from, returning false at the first value outside what
 * rendering relies on. Bool bytes are checked first, because every later step reads those bools.
 * The state is then written as a start snapshot and read back into a separate probe, leaving the
 * State itself untouched. Last come range checks for voices, copies, echoes, effect units and
 * buses, inputs and the top-level fields.
 */
#include "core/carried_state.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/controls.h"
#include "core/fx_kind.h"
#include "tape/start_snapshot.h"

namespace solvane {

namespace {

// Loose powers-of-two bounds: 2^50 for positions and frame counts, 2^20 for speeds, rates and beat
// lengths, 2^60 µs for clock times.
constexpr double kFar = 0x1p50;   // positions and frame counts
constexpr double kFast = 0x1p20;  // speeds, rates and beat lengths
constexpr double kLate = 0x1p60;  // clock times, µs

// False for NaN as well.
bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }
// Each helper is a closed, symmetric range on one of the bounds above, except unit, which is 0..1.
bool place(double x) { return within(x, -kFar, kFar); }
bool pace(double x) { return within(x, -kFast, kFast); }
bool moment(double x) { return within(x, -kLate, kLate); }
bool unit(double x) { return within(x, 0, 1); }
template <class T>
bool upTo(T x, T highest) {
  // Closed range 0..highest in the argument's own type, so upTo(v.heldHotCue + 1, 8) accepts
  // heldHotCue from -1 to 7.
  return x >= 0 && x <= highest;
}

// Read through its bytes: a bool holding anything but 0 or 1 must not be read as a bool.
bool flag(const bool& b) {
  // Copies the single byte instead of loading it as a bool, so a byte such as 2 is rejected
  // without ever being read as a bool.
  unsigned char byte = 0;
  std::memcpy(&byte, &b, 1);
  return byte <= 1;
}

// Fold over every argument; stops at the first flag whose byte is neither 0 nor 1.
template <class... B>
bool flags(const B&... b) {
  return (flag(b) && ...);
}

// Covers the bools of the voices, copies, effect units and the delay records of both buses, then
// paused and the press's own flag check.
bool flagsValid(const State& s) {
  for (const Voice& v : s.voices) {
    if (!flags(v.playing, v.cueHeld, v.hotCueHeld, v.tapeOwnsTrack, v.hand, v.syncOn, v.rateHeld, v.leader,
               v.loopManual, v.savedManual, v.handDrive, v.releasing, v.coasting, v.streamOn, v.streamRestart,
               v.strip.isolator.ready, v.strip.quiet)) {
      return false;
    }
  }
  for (const Copy& c : s.copies) {
    if (!flags(c.released, c.onBeats, c.strip.isolator.ready, c.strip.quiet, c.streamOn, c.streamRestart, c.echoOn,
               c.refOn, c.followOn, c.followBeats, c.followAmount, c.echoCue)) {
      return false;
    }
  }
  for (const FxUnit& u : s.fx.units) {
    if (!flags(u.active, u.starting, u.stopRequested, u.channelsFixed, u.releasing, u.beatPressHeld)) return false;
  }
  for (const FxBus* bus : {&s.fx.main, &s.fx.cue}) {
    for (const DelayRecord& r : bus->delays) {
      if (!flag(r.bypass)) return false;
    }
  }
  return flag(s.paused) && s.press.flagValid();
}

// Coefficients finite and poles inside the unit circle, states finite.
bool section(const Biquad& f, const BiquadState (&st)[2]) {
  // Stability triangle for the second-order poles. Both comparisons are false for NaN, so NaN
  // coefficients fail. Example: a1 = -1.8, a2 = 0.81 passes, since 0.81 < 1 and 1.8 < 1.81.
  const bool poles = std::fabs(f.a2) < 1 && std::fabs(f.a1) < 1 + f.a2;
  // A sum is finite only if every term is, so one test covers all four state values of both
  // channels.
  return poles && std::isfinite(f.b0) && std::isfinite(f.b1) && std::isfinite(f.b2) &&
         std::isfinite(st[0].s1 + st[0].s2 + st[1].s1 + st[1].s2);
}

bool strip(const Strip& s) {
  for (int k = 0; k < Isolator::kSections; ++k) {
    if (!section(s.isolator.sections[k], s.isolatorState[k])) return false;
  }
  // lastFilter passes if it lies in -1..1 or equals exactly 2.
  return section(s.filter, s.filterState) && within(s.isolator.low, 0, 16) && within(s.isolator.mid, 0, 16) &&
         within(s.isolator.high, 0, 16) && (within(s.lastFilter, -1, 1) || s.lastFilter == 2) && unit(s.fader) &&
         within(s.trim, 0, 16) && unit(s.cue);
}

// Values the control table could have stored (masks within their 8 bits).
bool deckInputs(const DeckInputs& in) {
  // unused need only be finite. The other fields are held to their knob ranges, with trim in
  // -24..12.
  return std::isfinite(in.unused) && unit(in.fader) && within(in.high, -1, 1) && within(in.mid, -1, 1) &&
         within(in.low, -1, 1) && within(in.filter, -1, 1) && within(in.tempo, -1, 1) && within(in.sync, -1, 1) &&
         within(in.cue, -1, 1) && within(in.trim, -24, 12);
}

bool inputs(const Inputs& in) {
  for (const DeckInputs& d : in.deck) {
    if (!deckInputs(d)) return false;
  }
  for (int d = 0; d < kDecks; ++d) {
    if (!upTo(in.stems[d], 255) || !upTo(in.lentStems[d], 255)) return false;
  }
  // Mask controls are skipped here; their 8-bit range is checked above. Every other control must
  // pass through controlValue for its type and come back unchanged, so a value the type would
  // reject or alter fails.
  for (int id = 0; id < kControls; ++id) {
    const ControlInfo& c = kControlTable[static_cast<size_t>(id)];
    if (c.mask) continue;
    const float x = controlGet(in, id);
    const auto stored = controlValue(c.type, x);
    if (!stored || *stored != x) return false;
  }
  return true;
}

// The time-stretch stream's counters and rings, when it runs (a stream that is off primes afresh).
bool shift(const ShiftState& s, bool on) {
  // A stream that is off is not checked, since it primes afresh when it starts.
  if (!on) return true;
  for (const float* ring : {s.out[0], s.out[1]}) {
    for (int i = 0; i < ShiftState::kRing; ++i) {
      if (!within(ring[i], -64, 64)) return false;
    }
  }
  for (const float* ring : {s.low[0], s.low[1]}) {
    for (int i = 0; i < ShiftState::kLowRing; ++i) {
      if (!within(ring[i], -64, 64)) return false;
    }
  }
  for (float theta : s.highTheta) {
    if (!std::isfinite(theta)) return false;
  }
  for (float theta : s.lowTheta) {
    if (!std::isfinite(theta)) return false;
  }
  for (const ShiftMarker& m : s.markers) {
    // Each marker's position is either the kEmpty value or within place, and its kind is 0 or 1.
    if ((m.position != ShiftMarker::kEmpty && !place(m.position)) || !upTo<int32_t>(m.kind, 1)) return false;
  }
  for (const auto* records : {&s.highFrames, &s.lowFrames}) {
    for (const ShiftFrameRecord& r : *records) {
      // The start is either the kNone value or a place. The cut and move offsets are held to
      // ±8192.
      const bool start = r.start == ShiftFrameRecord::kNone || place(static_cast<double>(r.start));
      if (!start || !within(r.cutIn, -1, 8192) || !within(r.cutOut, -1, 8192) || !within(r.moved, -8192, 8192)) {
        return false;
      }
    }
  }
  return within(s.highStrength, 0, kFast) && within(s.lowStrength, 0, kFast) && place(s.highLast) && place(s.lowLast) &&
         upTo(s.highCountdown, 683) && upTo(s.lowCountdown, 2048) && place(static_cast<double>(s.lowCount)) &&
         upTo<int64_t>(s.outputCount, 1LL << 50) && within(static_cast<double>(s.furthest), -1, kFar);
}

bool echo(const Echo& e, int64_t lineFrames) {
  // Both delays lie within the line's length. The write index is at least start and at most 2^50.
  const auto length = static_cast<double>(lineFrames);
  return within(e.delay, 0, length) && within(e.previous, 0, length) && unit(e.progress) && unit(e.input) &&
         unit(e.wet) && unit(e.feedback) && unit(e.cue) &&
         std::isfinite(e.low[0].s1 + e.low[0].s2 + e.low[1].s1 + e.low[1].s2) &&
         std::isfinite(e.high[0].s1 + e.high[0].s2 + e.high[1].s1 + e.high[1].s2) && e.start >= 0 &&
         e.start <= e.write && e.write <= (1LL << 50) && e.idle >= 0;
}

bool voice(const Voice& v) {
  for (double cue : v.hotCues) {
    if (cue != -1 && !place(cue)) return false;
  }
  for (const HandPoint& p : v.handPoints) {
    if (!moment(p.time) || !place(p.position)) return false;
  }
  for (float g : v.stemGains) {
    if (!unit(g)) return false;
  }
  for (float g : v.stemTargets) {
    if (!unit(g)) return false;
  }
  const bool places = place(v.position) && place(v.cuePoint) && place(v.loopStart) && place(v.loopEnd) &&
                      place(v.loopIn) && place(v.pendingStart) && place(v.savedStart) && place(v.savedEnd) &&
                      place(v.handLast) && place(v.segmentStart.position) && place(v.lastPoint.position) &&
                      place(v.travelled) && place(v.blockEnd) && place(v.streamAt);
  const bool paces = pace(v.speed) && pace(v.nudge) && pace(v.bend) && pace(v.heldRate) && pace(v.syncRate) &&
                     pace(v.handVelocity) && pace(v.handSpeed) && pace(v.bendShown) &&
                     within(v.pendingBeat, 0, kFast) && pace(v.edgeRest) && within(v.tempo, -1, 1) &&
                     within(v.lastOut[0], -64, 64) && within(v.lastOut[1], -64, 64) && unit(v.streamGain);
  const bool moments = moment(v.segmentStart.time) && moment(v.lastPoint.time) && moment(v.lastEvent) &&
                       moment(v.releaseAt) && within(v.interval, 0, kLate);
  // The +1 lets -1 through: heldHotCue may be -1..7 and lead -1..3.
  const bool counts = upTo(v.heldHotCue + 1, 8) && upTo(v.lead + 1, 4) && v.syncOrder >= 0 && v.endCount >= 0 &&
                      upTo(v.loopBeats, 1 << 16) && upTo(v.pendingBeats, 1 << 16) && upTo(v.savedBeats, 1 << 16) &&
                      upTo(v.edgeMode, 2) && upTo(v.handHead, 63) && upTo(v.handCount, 64) && v.regular >= 0;
  // The shift stream is checked only when the voice's stream is on.
  return places && paces && moments && counts && strip(v.strip) && shift(v.shift, v.streamOn);
}

bool copy(const Copy& c, int64_t lineFrames) {
  // ratio must lie in 0.25..4 and beatScale in 1/64..64, besides the usual place bounds.
  const bool places = place(c.position) && place(c.firstBeat) && place(c.loopStart) && place(c.loopEnd) &&
                      place(c.streamAt) && within(c.beat, 0, kFast) && within(c.ratio, 0.25, 4) &&
                      within(c.beatScale, 1.0 / 64, 64) && within(c.beatOffset, -kFar, kFar);
  const bool echoes = echo(c.echo, lineFrames) && within(c.echoBeats, 1.0 / 64, 8) && unit(c.echoAmount) &&
                      within(c.refBeats, 1.0 / 64, 8) && unit(c.refAmount) &&
                      within(c.echoLength, 0, static_cast<double>(lineFrames)) && unit(c.echoUsed);
  // deck and stem must be valid indices, and both trims at start lie in -24..12 like the deck
  // trim.
  return upTo(c.deck, kDecks - 1) && upTo(c.stem, kStemSlots - 1) && places && echoes && within(c.key, -12, 12) &&
         unit(c.gain) && c.idle >= 0 && deckInputs(c.slots) && deckInputs(c.followed) &&
         within(c.trimAtStart, -24, 12) && within(c.hostTrimAtStart, -24, 12) && strip(c.strip) && unit(c.streamGain) &&
         shift(c.shift, c.streamOn);
}

bool fxUnit(const FxUnit& u) {
  // The channel masks must fit four bits (0..15). ownBeats may be 0..64 and wet 0..1.
  return upTo<int>(u.channels, 15) && upTo<int>(u.pressing, 15) && upTo<int>(u.heldChannels, 15) &&
         within(u.ownBeats, 0, 64) && unit(u.wet) && within(u.elapsed, -kFar, kFar) &&
         within(u.stopTime, -kFar, kFar) && within(u.period, 0, kFast) && within(u.offset, -kFast, kFast) &&
         within(u.periodFrames, 1, kFar) && within(u.firstBoundary, -kFar, kFar) &&
         upTo<int64_t>(u.elapsedFrames, 1LL << 50);
}

bool fxBus(const FxBus& b) {
  for (const DelayRecord& r : b.delays) {
    // Each delay record needs start within 2^50, feedback 0..1, gain 0..4, finite filter states
    // and a non-negative idle count.
    if (!upTo<int64_t>(r.start, 1LL << 50) || !within(r.delay, 0, kFar) || !within(r.feedback, 0, 1) ||
        !within(r.gain, 0, 4) || !std::isfinite(r.low[0] + r.low[1] + r.high[0] + r.high[1]) || r.idle < 0) {
      return false;
    }
  }
  for (const auto& frame : b.mod) {
    if (!within(frame[0], -64, 64) || !within(frame[1], -64, 64)) return false;
  }
  const ReverbState& rv = b.reverb;
  for (int k = 0; k < 8; ++k) {
    if (!within(rv.gains[k], 0, 1) || !std::isfinite(rv.damping[k])) return false;
  }
  for (int k = 0; k < kCaptures; ++k) {
    // Each capture's ownFrom and ownTo must lie in 0..2^50.
    if (!upTo<int64_t>(b.ownFrom[k], 1LL << 50) || !upTo<int64_t>(b.ownTo[k], 1LL << 50)) return false;
  }
  return upTo<int64_t>(b.frame, 1LL << 50) && upTo<int64_t>(b.captureFrom, 1LL << 50) && within(rv.decay, 0, kFar) &&
         within(rv.tail, 0, kFar) && rv.idle >= 0 && upTo<int64_t>(rv.start, 1LL << 50) && std::isfinite(rv.input);
}

}  // namespace

bool carriedStateValid(const State& s, int64_t lineFrames) {
  // Runs before the snapshot round trip, which reads the bools.
  if (!flagsValid(s)) return false;
  // The start snapshot's reading checks every member it carries for a finite value and the
  // indices it knows; what follows adds the ranges rendering relies on.
  auto probe = std::make_unique<State>();
  // Writes s as a start snapshot and reads it back into the probe. A false result from reading
  // rejects the state.
  if (!tapeStart(tapeStart(s), *probe)) return false;
  for (const Voice& v : s.voices) {
    if (!voice(v)) return false;
  }
  for (const Copy& c : s.copies) {
    if (!copy(c, lineFrames)) return false;
  }
  for (const Echo& e : s.echoes) {
    if (!echo(e, lineFrames)) return false;
  }
  for (const FxUnit& u : s.fx.units) {
    if (!fxUnit(u)) return false;
  }
  if (!fxBus(s.fx.main) || !fxBus(s.fx.cue) || !inputs(s.inputs) || !inputs(s.taken)) return false;
  // The top-level fields last: masterGain and fade in 0..1, latency in 0..1e7, and the press's
  // base time and frame count within their bounds.
  return unit(s.masterGain) && s.syncCounter >= 0 && moment(s.press.base()) &&
         upTo<long long>(s.press.framesSinceApply(), 1LL << 50) && upTo<int64_t>(s.clock, 1LL << 50) &&
         within(s.latency, 0, 1e7) && unit(s.fade);
}

}  // namespace solvane
