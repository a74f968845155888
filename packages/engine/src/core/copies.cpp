// Stems borrowed from the partner deck and played on a host deck's channel, in step with it.
#include "core/copies.h"

#include <algorithm>
#include <cmath>

#include "core/echoes.h"
#include "core/interpolate.h"
#include "core/loop_wrap.h"
#include "core/retire_list.h"
#include "core/sync.h"
#include "core/track.h"
#include "stretch/shifter.h"

namespace solvane {

namespace {

// The copy's value w follows the host moving from r to a, keeping its place in the range.
float followFader(float w, float r, float a) {
  // Keeps the copy's place in the range as the host value moves: a host falling from 0.8 to 0.4
  // takes a copy at 0.5 to 0.25, scaled toward 0; a host rising to 0.9 takes it to 0.75, closing
  // its gap to 1 in proportion.
  if (a <= 0) return 0;
  if (a >= 1) return 1;
  return r >= a ? w * a / r : w + (a - r) * (1 - w) / (1 - r);
}

// The same rule over -1..1: a host falling from 0.5 to 0 takes a copy at 0 to -1/3.
float followBipolar(float w, float r, float a) {
  if (a <= -1) return -1;
  if (a >= 1) return 1;
  return r >= a ? (w + 1) * (a + 1) / (r + 1) - 1 : w + (a - r) * (1 - w) / (1 - r);
}

}  // namespace

// Plays the partner deck's stem (0 pairs with 1, 2 with 3) on deck. Nothing happens for an
// out-of-range deck or stem, a stem not yet ready, or when the retire list refuses the chosen
// slot's old track.
void borrow(Copies& copies, const Voices& voices, const Inputs& inputs, int deck, int stem, RetireList& retired) {
  if (static_cast<unsigned>(deck) >= kDecks || static_cast<unsigned>(stem) >= 8) return;
  const int partner = deck ^ 1;
  const Voice& p = voices[partner];
  if (p.track == nullptr || (p.track->stemsReady() & (1u << stem)) == 0) return;
  Track* source = p.track->stem(stem);

  // Slot order: this deck's existing copy of the stem, then a free slot idle for more than 40
  // times its echo length (at least 40), then any free slot, then a released copy.
  Copy* slot = nullptr;
  for (Copy& c : copies) {
    if (c.track != nullptr && c.deck == deck && c.stem == stem) slot = &c;
  }
  for (Copy& c : copies) {
    // A free slot whose echo tail has died out.
    if (slot == nullptr && c.track == nullptr && static_cast<double>(c.idle) > 40 * std::max(1.0, c.echoLength)) slot = &c;
  }
  for (Copy& c : copies) {
    if (slot == nullptr && c.track == nullptr) slot = &c;
  }
  for (Copy& c : copies) {
    if (slot == nullptr && c.released) slot = &c;
  }
  if (slot == nullptr || !retired.retire(slot->track)) return;

  Copy& c = *slot;
  source->retain();  // an atomic count: the audio thread may add, never drop the last
  c.track = source;
  c.deck = deck;
  c.stem = stem;
  c.released = false;
  c.gain = 0;
  c.idle = 0;
  c.onBeats = false;
  c.beatScale = 1;
  c.beatOffset = 0;
  c.beat = c.firstBeat = 0;
  c.loopStart = c.loopEnd = 0;
  c.streamOn = false;
  c.streamRestart = true;
  c.streamGain = 0;
  c.strip = Strip{};
  const double stemRate = source->rate();
  const double partnerRate = p.track->rate();
  // Converts the partner's frame position to the stem's frame rate.
  c.position = p.position * stemRate / partnerRate;
  // The floor on the host tempo keeps the division finite; the ratio stays within 1/4..4.
  c.ratio = std::clamp(tempoRate(voices, partner) / std::max(tempoRate(voices, deck), 0.001), 0.25, 4.0);
  const Track* host = voices[deck].track;
  if (p.track->bpm() > 0) {
    c.beat = stemRate * 60 / p.track->bpm();
    c.firstBeat = stemRate * p.track->firstBeatMs() / 1000;
    if (host != nullptr && host->bpm() > 0) {
      const double hostRate = tempoRate(voices, deck);
      // Beat lock is tried only when the partner's tempo as played on the host is within 0.1% of a
      // power of two from 1/4 to 4 times the host's: 120 against 60 bpm with ratio 1 gives q = 2
      // and locks.
      const double q = (p.track->bpm() * c.ratio * hostRate) / (host->bpm() * hostRate);
      const double k = std::round(std::log2(q));
      if (k >= -2 && k <= 2 && std::fabs(q / std::exp2(k) - 1) < 0.001) putOnBeats(c, voices);
    }
  }
  if (p.loopActive()) {
    c.loopStart = p.loopStart * stemRate / partnerRate;
    c.loopEnd = p.loopEnd * stemRate / partnerRate;
  }
  c.key = inputs.key[partner];
  c.slots = inputs.deck[partner];
  c.followed = inputs.deck[deck];
  c.trimAtStart = c.slots.trim;
  c.hostTrimAtStart = c.followed.trim;
  takeEchoSettings(c, partner, inputs);
}

// Only marks the copy released; renderCopy then fades its gain to 0 and dropEnded frees it
// afterwards.
void giveBack(Copies& copies, int deck, int stem) {
  for (Copy& c : copies) {
    if (c.track != nullptr && c.deck == deck && c.stem == stem) c.released = true;
  }
}

void putOnBeats(Copy& c, const Voices& voices) {
  const Voice& h = voices[c.deck];
  if (c.beat <= 0 || h.track == nullptr || h.track->bpm() <= 0) return;
  const double hostRate = tempoRate(voices, c.deck);
  const double copyTempo = 60 / c.beat * c.track->rate() * c.ratio * hostRate;
  const double hostTempo = h.track->bpm() * hostRate;
  // The nearest power of two to the tempo ratio, clamped to 1/4..4: 125 against 120 bpm gives 1.
  c.beatScale = std::clamp(std::exp2(std::round(std::log2(copyTempo / hostTempo))), 0.25, 4.0);
  c.onBeats = true;
  const double hostBeat = h.track->rate() * 60 / h.track->bpm();
  const double hostFirst = h.track->firstBeatMs() / 1000 * h.track->rate();
  const double o = std::min(c.beatScale, 1.0);
  // The offset between the copy's and the scaled host's beat counts, rounded to whole copy beats,
  // or to multiples of the scale when it is below 1.
  c.beatOffset = o * std::round(((c.position - c.firstBeat) / c.beat - (h.position - hostFirst) / hostBeat * c.beatScale) / o);
}

void followHost(Copy& c, const DeckInputs& host) {
  // The fader and the equaliser and filter slots keep their place in the range as the host moves.
  auto follow = [](float& own, float& followed, float value, auto rule) {
    if (value == followed) return;
    own = rule(own, followed, value);
    followed = value;
  };
  follow(c.slots.fader, c.followed.fader, host.fader, followFader);
  follow(c.slots.high, c.followed.high, host.high, followBipolar);
  follow(c.slots.mid, c.followed.mid, host.mid, followBipolar);
  follow(c.slots.low, c.followed.low, host.low, followBipolar);
  follow(c.slots.filter, c.followed.filter, host.filter, followBipolar);
  // From absolute values: a host excursion into the limits must not change the copy for good.
  c.slots.trim = std::clamp(c.trimAtStart + host.trim - c.hostTrimAtStart, -24.0f, 12.0f);
  c.followed.trim = host.trim;
  // Tempo, sync and cue follow the host exactly.
  c.slots.tempo = host.tempo;
  c.slots.sync = host.sync;
  c.slots.cue = host.cue;
}

void dropEnded(Copies& copies, RetireList& retired) {
  for (Copy& c : copies) {
    if (c.track == nullptr || !c.released || c.gain > 0) continue;
    if (!retired.retire(c.track)) return;  // the retire list is full: try again at the next settle
    c.track = nullptr;
    c.released = false;
    c.idle = 0;
    c.streamOn = false;
  }
}

// True exactly when dropEnded has a copy to free.
bool copyDue(const Copies& copies) {
  for (const Copy& c : copies) {
    if (c.track != nullptr && c.released && c.gain <= 0) return true;
  }
  return false;
}

void renderCopy(Copy& c, const Voice& h, const DeckBuffers& hb, Shifter& shifter, float* out, int frames,
                const RenderContext& ctx) {
  std::fill(out, out + 2 * frames, 0.0f);
  const Track* t = c.track;
  const long long filled = t->filled();
  const double stemRate = t->rate();
  const double r = stemRate / ctx.rate;
  const double pitch = std::exp2(c.key / 12.0) * r;
  const bool lent = (ctx.inputs.lentStems[c.deck] >> c.stem) & 1;
  const float volume = ctx.inputs.lentStemVolume[c.deck][c.stem];
  // Gain moves toward the squared volume while the stem's bit is set in lentStems and the copy is
  // not released, toward 0 otherwise, over 15 ms: at 48000 Hz each frame moves 1/720.
  const float targetGain = lent && !c.released ? volume * volume : 0.0f;
  const float gainStep = static_cast<float>(1 / (ctx.rate * 0.015));
  const float streamStep = static_cast<float>(1 / (ctx.rate * 0.01));
  // A hand-held host counts as moving only while playing or cueing.
  const bool hostMoving = h.moving() && (!h.hand || h.playing || h.cueHeld);

  // Beat lock: host beats become stem beats; the phase is corrected once per block.
  const Track* ht = h.track;
  const bool locked = c.onBeats && c.beat > 0 && ht != nullptr && ht->bpm() > 0;
  double lockScale = 0, correction = 0, jump = 0;
  if (locked) {
    const double hostBeat = ht->rate() * 60 / ht->bpm();
    const double hostFirst = ht->firstBeatMs() / 1000 * ht->rate();
    lockScale = c.beat / hostBeat * c.beatScale;
    // The host has already rendered this piece: compare with where it started.
    const double e = ((hb.positions[0] - hostFirst) / hostBeat * c.beatScale + c.beatOffset) - (c.position - c.firstBeat) / c.beat;
    const double off = e - std::round(e);
    // A phase error beyond a tenth of a beat is jumped at once; a smaller one is spread over half
    // a second, each frame's share capped at 2% of its speed.
    if (std::fabs(off) > 0.1) {
      jump = off * c.beat;
    } else {
      correction = off * c.beat / (0.5 * ctx.rate);
    }
  }
  c.position += jump;

  ShiftSource source;
  source.samples = t->samples();
  source.trackId = t->id();
  source.last = filled - 1;
  if (c.looped()) {
    source.loopStart = c.loopStart;
    source.loopEnd = c.loopEnd;
    // Four milliseconds of stem frames, 176.4 at 44100, kept between one frame and the loop
    // length.
    source.loopFade = std::max(1.0, std::min(0.004 * stemRate, c.loopEnd - c.loopStart));
  }

  for (int i = 0; i < frames; ++i) {
    c.gain = c.gain < targetGain ? std::min(targetGain, c.gain + gainStep) : std::max(targetGain, c.gain - gainStep);
    double speed = hb.speeds[i] * (locked ? lockScale : c.ratio);
    if (locked) speed += std::clamp(correction, -0.02 * std::fabs(speed), 0.02 * std::fabs(speed));
    const double pos = c.position;
    c.position += speed;
    if (c.looped() && (c.position < c.loopStart || c.position >= c.loopEnd)) {
      c.position = wrapInto(c.position, c.loopStart, c.loopEnd - c.loopStart);
    }
    // A silent frame turns the stretch stream off and marks it to restart at full gain.
    if (speed == 0 || c.gain <= 0 || filled == 0 || pos < 0 || pos > static_cast<double>(filled - 1)) {
      c.streamOn = false;
      c.streamRestart = true;
      c.streamGain = 0;
      continue;
    }
    float left, right;
    catmullRom(t->samples(), filled - 1, pos, left, right);
    left /= 32768;
    right /= 32768;

    // The stretcher starts when the speed departs from the pitch by more than 2e-4 and stops only
    // below 5e-5, so it does not flicker on and off near the border.
    const double tolerance = c.streamOn ? 5e-5 : 2e-4;
    const bool want = hostMoving && speed >= 0.25 * pitch && speed <= 3 * pitch && std::fabs(speed / pitch - 1) > tolerance;
    if (want || c.streamGain > 0) {
      // A position more than a frame from where the stream left off, as after a jump, primes it
      // afresh.
      if (!c.streamOn || std::fabs(pos - c.streamAt) > 1) {
        shifter.prime(c.shift, source, pos, speed, pitch);
        c.streamOn = true;
        if (c.streamRestart) c.streamGain = 1;
      }
      float sl = 0, sr = 0;
      shifter.next(c.shift, source, pos, speed, pitch, sl, sr);
      c.streamAt = c.position;  // already wrapped: the stream reads through the loop's seam
      // The stream fades in and out over 10 ms, blended with the plain interpolated sample.
      c.streamGain = want ? std::min(1.0f, c.streamGain + streamStep) : std::max(0.0f, c.streamGain - streamStep);
      if (c.streamGain <= 0) c.streamOn = false;
      left += c.streamGain * (sl - left);
      right += c.streamGain * (sr - right);
    }
    c.streamRestart = false;
    const double relative = std::fabs(speed) / r;
    // Output fades out below 5% of normal speed: at 2% the level is 0.4.
    const float fade = relative < 0.05 ? static_cast<float>(relative / 0.05) : 1.0f;
    out[2 * i] = left * fade * c.gain;
    out[2 * i + 1] = right * fade * c.gain;
  }
}

}  // namespace solvane
