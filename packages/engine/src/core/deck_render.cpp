// One deck's piece: speed, hand and nudge, end of track, interpolation, anti-alias, and the
// crossfade to and from the time-stretch stream.
#include "core/deck_render.h"

#include <algorithm>
#include <cmath>

#include "core/hand.h"
#include "core/interpolate.h"
#include "core/loops.h"
#include "core/track.h"
#include "stretch/shifter.h"

namespace solvane {

namespace {

// A stem as the deck reads it in this piece.
struct StemReader {
  const int16_t* samples;
  long long last;
  double ratio;  // stem frames per track frame
  int slot;
};

void stopStream(Voice& v) {
  v.streamOn = false;
  v.streamRestart = true;
  v.streamGain = 0;
}

// How many frames from the start of the piece need none of the per-frame steps beyond reading
// the track: a steady motor at the speed the key asks for, no hand, nudge, coast, stem mix or
// stretch stream, no loop edge or track end ahead, and neither anti-alias nor slow fade.
int plainRun(const Voice& v, int frames, double target, double pitch, double r, bool stemsMoving) {
  const double relative = target / r;
  if (v.hand || v.coasting || v.nudge != 0 || v.bendShown != 0 || stemsMoving || v.stemGains[0] != 0 ||
      v.streamOn || v.streamGain != 0 || target <= 0 || relative < 0.05 || relative > 1.5 ||
      std::fabs(target / pitch - 1) > 2e-4 || v.position < 1) {
    return 0;
  }
  // Every neighbour of every frame read must lie inside the filled range and before a loop end.
  double limit = static_cast<double>(v.track->filled() - 3);
  if (v.loopActive()) limit = std::min(limit, v.loopEnd - 1);
  const double room = (limit - v.position) / target;
  if (room <= 1) return 0;
  return static_cast<int>(std::min<double>(frames, std::floor(room)));
}

}  // namespace

void renderDeck(Voice& v, int d, double deckRate, Shifter& shifter, DeckBuffers& db, int frames,
                const RenderContext& ctx) {
  float* out = db.deck;
  // The per-frame steps leave a silent frame's sample and speed untouched, so they start at 0.
  auto clearFrom = [&](int from) {
    std::fill(out + 2 * from, out + 2 * frames, 0.0f);
    std::fill(db.speeds + from, db.speeds + frames, 0.0);
  };
  Track* t = v.track;
  if (t == nullptr || t->capacity() == 0) {
    clearFrom(0);
    std::fill(db.positions, db.positions + frames, v.position);
    return;
  }
  if (v.pendingBeats != 0) startPendingLoop(v);

  const double out_rate = ctx.rate;
  const double r = t->rate() / out_rate;
  const double target = v.moving() ? deckRate * r : 0;
  const double pitch = std::exp2(ctx.inputs.key[d] / 12.0) * r;
  const bool finished = t->finished();
  const int16_t* samples = t->samples();
  const double nudgeShare = 1.0 / (0.12 * out_rate);
  const double coast = 1 - std::exp(-1 / (0.02 * out_rate));
  const double bendPole = 1 - std::exp(-1 / (0.05 * out_rate));
  const float streamStep = static_cast<float>(1 / (out_rate * 0.01));
  const float stemStep = static_cast<float>(1 / (out_rate * 0.015));

  // Stems: targets per block, gains gliding per frame.
  const unsigned ready = t->stemsReady();
  StemReader stems[Track::kMaxStems];
  int stemCount = 0;
  bool anyBelowFull = false;
  for (int k = 0; k < Track::kMaxStems; ++k) {
    float gain = 0;
    if (ready & (1u << k)) {
      const Track* s = t->stem(k);
      const float vol = ctx.inputs.stemVolume[d][k];
      const bool on = (ctx.inputs.stems[d] >> k) & 1;
      gain = on ? vol * vol : 0.0f;
      anyBelowFull = anyBelowFull || !on || vol < 1;
      stems[stemCount++] = StemReader{s->samples(), s->filled() - 1, static_cast<double>(s->rate()) / t->rate(), k};
    }
    v.stemTargets[1 + k] = gain;
  }
  v.stemTargets[0] = ready != 0 && anyBelowFull ? 1.0f : 0.0f;
  const bool stemsMoving = !std::equal(v.stemGains, v.stemGains + 9, v.stemTargets);

  // What the stretcher reads: the same mix as the plain path.
  ShiftSource source;
  auto prepareSource = [&] {
    source.samples = samples;
    source.trackId = t->id();
    source.first = 0;
    source.last = t->filled() - 1;
    source.stemWeight = v.stemGains[0];
    for (int j = 0; j < stemCount; ++j) {
      const StemReader& s = stems[j];
      source.stems[s.slot] = ShiftStem{s.samples, s.last + 1, v.stemGains[1 + s.slot], s.ratio};
    }
    if (v.loopActive()) {
      source.loopStart = v.loopStart;
      source.loopEnd = v.loopEnd;
      source.loopFade = std::max(1.0, std::min(0.004 * t->rate(), v.loopEnd - v.loopStart));
    }
  };
  bool sourceReady = false;

  const int plain = plainRun(v, frames, target, pitch, r, stemsMoving);
  clearFrom(plain);
  if (plain > 0) {
    // The positions first, stepped exactly as the per-frame path steps them; then the samples.
    for (int i = 0; i < plain; ++i) {
      db.positions[i] = v.position;
      db.speeds[i] = target;
      v.position += target;
    }
    interpolateRun(samples, db.positions, plain, 1.0f / 32768, out);
    v.speed = target;
    v.streamRestart = false;
    v.lastOut[0] = out[2 * plain - 2];
    v.lastOut[1] = out[2 * plain - 1];
  }

  for (int i = plain; i < frames; ++i) {
    db.positions[i] = v.position;
    if (stemsMoving) {
      for (int k = 0; k < 9; ++k) {
        v.stemGains[k] = v.stemGains[k] < v.stemTargets[k] ? std::min(v.stemTargets[k], v.stemGains[k] + stemStep)
                                                           : std::max(v.stemTargets[k], v.stemGains[k] - stemStep);
      }
    }
    const long long filled = t->filled();
    const double last = static_cast<double>(filled - 1);

    // b. Speed.
    if (v.hand) {
      handFrame(v, i, target, ctx.clock, ctx.rate);
    } else if (v.coasting) {
      v.speed += (target - v.speed) * coast;
      if (std::fabs(v.speed - target) < 0.002 * r) v.coasting = false;
    } else {
      v.speed = target;
    }
    double speed = v.speed;
    // c. Nudge: spread over 120 ms, at most half of normal speed.
    if (v.nudge != 0 && v.moving()) {
      const double n = std::clamp(v.nudge * nudgeShare, -0.5 * r, 0.5 * r);
      speed += n;
      v.nudge -= n;
      if (std::fabs(v.nudge) < 0.01) v.nudge = 0;
    }
    // d. The share of the speed due to the nudge, smoothed for display.
    v.bendShown += ((speed - v.speed) / r - v.bendShown) * bendPole;
    if (std::fabs(v.bendShown) < 1e-6) v.bendShown = 0;

    // e. Still, or nothing decoded yet.
    if (speed == 0 || filled == 0) {
      stopStream(v);
      continue;
    }
    // f. Stretch when the speed differs from the pitch the key asks for.
    const bool driven = !v.hand || v.playing || v.cueHeld;
    const double tolerance = v.streamOn ? 5e-5 : 2e-4;
    bool want = v.moving() && !v.coasting && driven && speed >= 0.5 * target && speed <= 1.6 * target &&
                std::fabs(speed / pitch - 1) > tolerance;
    if (want && !finished && static_cast<double>(filled) - v.position < Shifter::readAhead(speed, pitch)) {
      stopStream(v);  // the decoder has not caught up
      continue;
    }
    // g. Ends of the track.
    if (speed > 0 && v.position >= last) {
      stopStream(v);
      if (v.hand) {
        v.position = last;
        v.speed = 0;
      } else if (finished) {
        if (v.moving()) ++v.endCount;
        v.playing = v.cueHeld = v.hotCueHeld = false;
        v.coasting = false;
        v.loopBeats = 0;
        v.edgeMode = 0;
        v.nudge = 0;
        v.rateHeld = false;
        v.position = last;
        v.speed = 0;
      } else {
        v.position = last;
      }
      continue;
    }
    if (speed < 0 && v.position <= 0 && (!v.loopActive() || v.loopStart > 0)) {
      stopStream(v);
      v.position = 0;
      if (v.hand) v.speed = 0;
      continue;
    }

    // h. Plain sample: the main track and the stems, weighted by the stem mix.
    const float weight = v.stemGains[0];
    float left = 0, right = 0;
    if (weight < 1) {
      catmullRom(samples, filled - 1, v.position, left, right);
      left *= 1 - weight;
      right *= 1 - weight;
    }
    if (weight > 0) {
      for (int j = 0; j < stemCount; ++j) {
        const StemReader& s = stems[j];
        const float g = v.stemGains[1 + s.slot] * weight;
        if (g <= 0) continue;
        float sl, sr;
        catmullRom(s.samples, s.last, v.position * s.ratio, sl, sr);
        left += sl * g;
        right += sr * g;
      }
    }
    left *= 1.0f / 32768;
    right *= 1.0f / 32768;

    // i. Anti-alias low-pass when playing well above normal speed.
    const double relative = std::fabs(speed) / r;
    if (relative > 1.5) {
      const float a = static_cast<float>(1 - std::exp(-2 * M_PI * 16000 / relative / out_rate));
      left = v.lastOut[0] + (left - v.lastOut[0]) * a;
      right = v.lastOut[1] + (right - v.lastOut[1]) * a;
    }
    v.lastOut[0] = left;
    v.lastOut[1] = right;

    // j. Time-stretch stream, crossfaded over 10 ms.
    if (want || v.streamGain > 0) {
      if (!sourceReady) {
        prepareSource();
        sourceReady = true;
      }
      source.last = filled - 1;
      source.stemWeight = v.stemGains[0];
      if (!v.streamOn || std::fabs(v.position - v.streamAt) > 1) {
        shifter.prime(v.shift, source, v.position, speed, pitch);
        v.streamOn = true;
        if (v.streamRestart) v.streamGain = 1;  // a stream starting with the deck needs no crossfade
      }
      float sl = 0, sr = 0;
      shifter.next(v.shift, source, v.position, speed, pitch, sl, sr);
      v.streamAt = v.position + speed;
      if (want) {
        v.streamGain = std::min(1.0f, v.streamGain + streamStep);
      } else {
        v.streamGain -= streamStep;
        if (v.streamGain <= 0) {
          v.streamGain = 0;
          v.streamOn = false;
        }
      }
      left += v.streamGain * (sl - left);
      right += v.streamGain * (sr - right);
    }
    v.streamRestart = false;

    // k. Fade in and out of standstill.
    if (relative < 0.05) {
      const float f = static_cast<float>(relative / 0.05);
      left *= f;
      right *= f;
    }
    // l. Out, and on.
    out[2 * i] = left;
    out[2 * i + 1] = right;
    db.speeds[i] = speed;
    v.position += speed;
    // m. Loops wrap, and carry the hand's positions along.
    if (v.loopActive() && (v.position < v.loopStart || v.position >= v.loopEnd)) {
      const double before = v.position;
      wrapLoop(v);
      handShift(v, v.position - before);
      // The stream reads through the seam itself (its source crossfades the loop's end into
      // its start): a wrap is no jump for it.
      v.streamAt += v.position - before;
    }
    if (v.position < 0) v.position = 0;
  }
}

bool shortOf(const Voice& v, double deckRate, int frames, bool moving, int rate) {
  const Track* t = v.track;
  if (t == nullptr || t->finished()) return false;
  const double r = t->rate() / static_cast<double>(rate);
  if (moving && !v.hand && !v.moving() && v.speed == 0 && v.nudge == 0) return false;
  // The furthest the deck can read in `frames`: its speed bound, plus what the stretcher reads ahead.
  double c = v.hand ? 8 * r : std::max(deckRate * r, std::fabs(v.speed));
  if (!v.hand && v.nudge != 0) c += 0.5 * r;
  const double needed = v.position + 4 + frames * c + Shifter::readAhead(std::min(3.2 * r, c), 2 * r);
  return needed >= static_cast<double>(t->filled());
}

}  // namespace solvane
