// Stems borrowed from the partner deck and played on a host deck's channel, in step with it.
#include <algorithm>
#include <cmath>

#include "core/engine.h"
#include "core/loop_wrap.h"
#include "core/interpolate.h"
#include "core/track.h"

namespace solvane {

namespace {

// Slots that follow the host proportionally: fader, high, mid, low, filter.
constexpr int kFader = 1, kFilter = 5, kCue = 8, kTrim = 9;

// The copy's value w follows the host moving from r to a, keeping its place in the range.
float followFader(float w, float r, float a) {
  if (a <= 0) return 0;
  if (a >= 1) return 1;
  return r >= a ? w * a / r : w + (a - r) * (1 - w) / (1 - r);
}

float followBipolar(float w, float r, float a) {
  if (a <= -1) return -1;
  if (a >= 1) return 1;
  return r >= a ? (w + 1) * (a + 1) / (r + 1) - 1 : w + (a - r) * (1 - w) / (1 - r);
}

}  // namespace

void Engine::borrow(int deck, int stem) {
  if (static_cast<unsigned>(deck) >= kDecks || static_cast<unsigned>(stem) >= 8) return;
  const int partner = deck ^ 1;
  const Voice& p = state_.voices[partner];
  if (p.track == nullptr || (p.track->stemsReady() & (1u << stem)) == 0) return;
  Track* source = p.track->stem(stem);

  Copy* slot = nullptr;
  for (Copy& c : state_.copies) {
    if (c.track != nullptr && c.deck == deck && c.stem == stem) slot = &c;
  }
  for (Copy& c : state_.copies) {
    // A free slot whose echo tail has died out.
    if (slot == nullptr && c.track == nullptr && static_cast<double>(c.idle) > 40 * std::max(1.0, c.echoLength)) slot = &c;
  }
  for (Copy& c : state_.copies) {
    if (slot == nullptr && c.track == nullptr) slot = &c;
  }
  for (Copy& c : state_.copies) {
    if (slot == nullptr && c.released) slot = &c;
  }
  if (slot == nullptr || !retire(slot->track)) return;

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
  c.position = p.position * stemRate / partnerRate;
  c.ratio = std::clamp(tempoRate(partner) / std::max(tempoRate(deck), 0.001), 0.25, 4.0);
  const Track* host = state_.voices[deck].track;
  if (p.track->bpm() > 0) {
    c.beat = stemRate * 60 / p.track->bpm();
    c.firstBeat = stemRate * p.track->firstBeatMs() / 1000;
    if (host != nullptr && host->bpm() > 0) {
      const double hostRate = tempoRate(deck);
      const double q = (p.track->bpm() * c.ratio * hostRate) / (host->bpm() * hostRate);
      const double k = std::round(std::log2(q));
      if (k >= -2 && k <= 2 && std::fabs(q / std::exp2(k) - 1) < 0.001) putOnBeats(c);
    }
  }
  if (p.loopActive()) {
    c.loopStart = p.loopStart * stemRate / partnerRate;
    c.loopEnd = p.loopEnd * stemRate / partnerRate;
  }
  c.key = state_.inputs.key[partner];
  const float* own = &state_.inputs.deck[partner].unused;
  const float* hostSlots = &state_.inputs.deck[deck].unused;
  for (int k = 0; k < 10; ++k) {
    c.slots[k] = own[k];
    c.followed[k] = hostSlots[k];
  }
  c.trimAtStart = own[kTrim];
  c.hostTrimAtStart = hostSlots[kTrim];
  takeEchoSettings(c, partner);
}

void Engine::giveBack(int deck, int stem) {
  for (Copy& c : state_.copies) {
    if (c.track != nullptr && c.deck == deck && c.stem == stem) c.released = true;
  }
}

void Engine::putOnBeats(Copy& c) {
  const Voice& h = state_.voices[c.deck];
  if (c.beat <= 0 || h.track == nullptr || h.track->bpm() <= 0) return;
  const double hostRate = tempoRate(c.deck);
  const double copyTempo = 60 / c.beat * c.track->rate() * c.ratio * hostRate;
  const double hostTempo = h.track->bpm() * hostRate;
  c.beatScale = std::clamp(std::exp2(std::round(std::log2(copyTempo / hostTempo))), 0.25, 4.0);
  c.onBeats = true;
  const double hostBeat = h.track->rate() * 60 / h.track->bpm();
  const double hostFirst = h.track->firstBeatMs() / 1000 * h.track->rate();
  const double o = std::min(c.beatScale, 1.0);
  c.beatOffset = o * std::round(((c.position - c.firstBeat) / c.beat - (h.position - hostFirst) / hostBeat * c.beatScale) / o);
}

void Engine::followHost(Copy& c) {
  const float* host = &state_.inputs.deck[c.deck].unused;
  for (int k = kFader; k <= kFilter; ++k) {
    const float a = host[k];
    if (a == c.followed[k]) continue;
    c.slots[k] = k == kFader ? followFader(c.slots[k], c.followed[k], a) : followBipolar(c.slots[k], c.followed[k], a);
    c.followed[k] = a;
  }
  // From absolute values: a host excursion into the limits must not change the copy for good.
  c.slots[kTrim] = std::clamp(c.trimAtStart + host[kTrim] - c.hostTrimAtStart, -24.0f, 12.0f);
  c.followed[kTrim] = host[kTrim];
  for (int k = kFilter + 1; k <= kCue; ++k) c.slots[k] = host[k];
}

void Engine::dropEnded() {
  for (Copy& c : state_.copies) {
    if (c.track == nullptr || !c.released || c.gain > 0) continue;
    if (!retire(c.track)) return;  // the retire list is full: try again at the next settle
    c.track = nullptr;
    c.released = false;
    c.idle = 0;
    c.streamOn = false;
  }
}

bool Engine::copyDue() const {
  for (const Copy& c : state_.copies) {
    if (c.track != nullptr && c.released && c.gain <= 0) return true;
  }
  return false;
}

void Engine::renderCopy(Copy& c, float* out, int frames) {
  std::fill(out, out + 2 * frames, 0.0f);
  const Voice& h = state_.voices[c.deck];
  const DeckBuffers& hb = buffers_->decks[c.deck];
  const Track* t = c.track;
  const long long filled = t->filled();
  const double stemRate = t->rate();
  const double r = stemRate / rate_;
  const double pitch = std::exp2(c.key / 12.0) * r;
  const bool lent = (state_.inputs.lentStems[c.deck] >> c.stem) & 1;
  const float volume = state_.inputs.lentStemVolume[c.deck][c.stem];
  const float targetGain = lent && !c.released ? volume * volume : 0.0f;
  const float gainStep = static_cast<float>(1 / (rate_ * 0.015));
  const float streamStep = static_cast<float>(1 / (rate_ * 0.01));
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
    if (std::fabs(off) > 0.1) {
      jump = off * c.beat;
    } else {
      correction = off * c.beat / (0.5 * rate_);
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

    const double tolerance = c.streamOn ? 5e-5 : 2e-4;
    const bool want = hostMoving && speed >= 0.25 * pitch && speed <= 3 * pitch && std::fabs(speed / pitch - 1) > tolerance;
    if (want || c.streamGain > 0) {
      if (!c.streamOn || std::fabs(pos - c.streamAt) > 1) {
        shifter_.prime(c.shift, source, pos, speed, pitch);
        c.streamOn = true;
        if (c.streamRestart) c.streamGain = 1;
      }
      float sl = 0, sr = 0;
      shifter_.next(c.shift, source, pos, speed, pitch, sl, sr);
      c.streamAt = c.position;  // already wrapped: the stream reads through the loop's seam
      c.streamGain = want ? std::min(1.0f, c.streamGain + streamStep) : std::max(0.0f, c.streamGain - streamStep);
      if (c.streamGain <= 0) c.streamOn = false;
      left += c.streamGain * (sl - left);
      right += c.streamGain * (sr - right);
    }
    c.streamRestart = false;
    const double relative = std::fabs(speed) / r;
    const float fade = relative < 0.05 ? static_cast<float>(relative / 0.05) : 1.0f;
    out[2 * i] = left * fade * c.gain;
    out[2 * i + 1] = right * fade * c.gain;
  }
}

}  // namespace solvane
