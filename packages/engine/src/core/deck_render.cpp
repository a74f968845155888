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

// The per-frame steps leave a silent frame's sample and speed untouched, so they start at 0.
void clearFrom(DeckBuffers& db, int from, int frames) {
  std::fill(db.deck + 2 * from, db.deck + 2 * frames, 0.0f);
  std::fill(db.speeds + from, db.speeds + frames, 0.0);
}

// One deck's piece, step by step: the per-block values first, then a plain run where nothing
// but reading the track is needed, then the frames that need the per-frame steps.
class DeckPiece {
 public:
  DeckPiece(Voice& v, int d, double deckRate, Shifter& shifter, DeckBuffers& db, int frames, const RenderContext& ctx)
      : v_(v),
        t_(*v.track),
        shifter_(shifter),
        db_(db),
        frames_(frames),
        ctx_(ctx),
        outRate_(ctx.rate),
        r_(t_.rate() / outRate_),
        target_(v.moving() ? deckRate * r_ : 0),
        pitch_(std::exp2(ctx.inputs.key[d] / 12.0) * r_),
        finished_(t_.finished()),
        samples_(t_.samples()),
        nudgeShare_(1.0 / (0.12 * outRate_)),
        coast_(1 - std::exp(-1 / (0.02 * outRate_))),
        bendPole_(1 - std::exp(-1 / (0.05 * outRate_))),
        streamStep_(static_cast<float>(1 / (outRate_ * 0.01))),
        stemStep_(static_cast<float>(1 / (outRate_ * 0.015))) {
    prepareStems(d);
  }

  void render() {
    const int plain = plainRun(v_, frames_, target_, pitch_, r_, stemsMoving_);
    clearFrom(db_, plain, frames_);
    if (plain > 0) renderPlain(plain);
    for (int i = plain; i < frames_; ++i) renderFrame(i);
  }

 private:
  // Stems: targets per block, gains gliding per frame.
  void prepareStems(int d) {
    const unsigned ready = t_.stemsReady();
    bool anyBelowFull = false;
    for (int k = 0; k < Track::kMaxStems; ++k) {
      float gain = 0;
      if (ready & (1u << k)) {
        const Track* s = t_.stem(k);
        const float vol = ctx_.inputs.stemVolume[d][k];
        const bool on = (ctx_.inputs.stems[d] >> k) & 1;
        gain = on ? vol * vol : 0.0f;
        anyBelowFull = anyBelowFull || !on || vol < 1;
        stems_[stemCount_++] = StemReader{s->samples(), s->filled() - 1, static_cast<double>(s->rate()) / t_.rate(), k};
      }
      v_.stemTargets[1 + k] = gain;
    }
    v_.stemTargets[0] = ready != 0 && anyBelowFull ? 1.0f : 0.0f;
    stemsMoving_ = !std::equal(v_.stemGains, v_.stemGains + 9, v_.stemTargets);
  }

  // The positions first, stepped exactly as the per-frame path steps them; then the samples.
  void renderPlain(int plain) {
    for (int i = 0; i < plain; ++i) {
      db_.positions[i] = v_.position;
      db_.speeds[i] = target_;
      v_.position += target_;
    }
    interpolateRun(samples_, db_.positions, plain, 1.0f / 32768, db_.deck);
    v_.speed = target_;
    v_.streamRestart = false;
    v_.lastOut[0] = db_.deck[2 * plain - 2];
    v_.lastOut[1] = db_.deck[2 * plain - 1];
  }

  void renderFrame(int i) {
    db_.positions[i] = v_.position;
    if (stemsMoving_) glideStems();
    filled_ = t_.filled();
    const double speed = frameSpeed(i);
    // e. Still, or nothing decoded yet.
    if (speed == 0 || filled_ == 0) {
      stopStream(v_);
      return;
    }
    // f. Stretch when the speed differs from the pitch the key asks for.
    const bool driven = !v_.hand || v_.playing || v_.cueHeld;
    const double tolerance = v_.streamOn ? 5e-5 : 2e-4;
    const bool want = v_.moving() && !v_.coasting && driven && speed >= 0.5 * target_ && speed <= 1.6 * target_ &&
                      std::fabs(speed / pitch_ - 1) > tolerance;
    if (want && !finished_ && static_cast<double>(filled_) - v_.position < Shifter::readAhead(speed, pitch_)) {
      stopStream(v_);  // the decoder has not caught up
      return;
    }
    if (atTrackEnd(speed)) return;

    float left, right;
    plainSample(left, right);
    const double relative = std::fabs(speed) / r_;
    antiAlias(relative, left, right);
    if (want || v_.streamGain > 0) stretch(speed, want, left, right);
    v_.streamRestart = false;
    // k. Fade in and out of standstill.
    if (relative < 0.05) {
      const float f = static_cast<float>(relative / 0.05);
      left *= f;
      right *= f;
    }
    // l. Out, and on.
    db_.deck[2 * i] = left;
    db_.deck[2 * i + 1] = right;
    db_.speeds[i] = speed;
    v_.position += speed;
    wrap();
  }

  void glideStems() {
    for (int k = 0; k < 9; ++k) {
      v_.stemGains[k] = v_.stemGains[k] < v_.stemTargets[k] ? std::min(v_.stemTargets[k], v_.stemGains[k] + stemStep_)
                                                            : std::max(v_.stemTargets[k], v_.stemGains[k] - stemStep_);
    }
  }

  // b to d: the motor, hand or coast; the nudge on top; the nudge's share for display.
  double frameSpeed(int i) {
    if (v_.hand) {
      handFrame(v_, i, target_, ctx_.clock, ctx_.rate);
    } else if (v_.coasting) {
      v_.speed += (target_ - v_.speed) * coast_;
      if (std::fabs(v_.speed - target_) < 0.002 * r_) v_.coasting = false;
    } else {
      v_.speed = target_;
    }
    double speed = v_.speed;
    // Nudge: spread over 120 ms, at most half of normal speed.
    if (v_.nudge != 0 && v_.moving()) {
      const double n = std::clamp(v_.nudge * nudgeShare_, -0.5 * r_, 0.5 * r_);
      speed += n;
      v_.nudge -= n;
      if (std::fabs(v_.nudge) < 0.01) v_.nudge = 0;
    }
    v_.bendShown += ((speed - v_.speed) / r_ - v_.bendShown) * bendPole_;
    if (std::fabs(v_.bendShown) < 1e-6) v_.bendShown = 0;
    return speed;
  }

  // g. The ends of the track: a finished track stops the deck at its last frame, one still
  // being decoded holds it there; going back, the deck stops at 0. True when the frame is silent.
  bool atTrackEnd(double speed) {
    const double last = static_cast<double>(filled_ - 1);
    if (speed > 0 && v_.position >= last) {
      stopStream(v_);
      if (v_.hand) {
        v_.position = last;
        v_.speed = 0;
      } else if (finished_) {
        if (v_.moving()) ++v_.endCount;
        v_.playing = v_.cueHeld = v_.hotCueHeld = false;
        v_.coasting = false;
        v_.loopBeats = 0;
        v_.edgeMode = 0;
        v_.nudge = 0;
        v_.rateHeld = false;
        v_.position = last;
        v_.speed = 0;
      } else {
        v_.position = last;
      }
      return true;
    }
    if (speed < 0 && v_.position <= 0 && (!v_.loopActive() || v_.loopStart > 0)) {
      stopStream(v_);
      v_.position = 0;
      if (v_.hand) v_.speed = 0;
      return true;
    }
    return false;
  }

  // h. The main track and the stems, weighted by the stem mix.
  void plainSample(float& left, float& right) const {
    const float weight = v_.stemGains[0];
    left = right = 0;
    if (weight < 1) {
      catmullRom(samples_, filled_ - 1, v_.position, left, right);
      left *= 1 - weight;
      right *= 1 - weight;
    }
    if (weight > 0) {
      for (int j = 0; j < stemCount_; ++j) {
        const StemReader& s = stems_[j];
        const float g = v_.stemGains[1 + s.slot] * weight;
        if (g <= 0) continue;
        float sl, sr;
        catmullRom(s.samples, s.last, v_.position * s.ratio, sl, sr);
        left += sl * g;
        right += sr * g;
      }
    }
    left *= 1.0f / 32768;
    right *= 1.0f / 32768;
  }

  // i. A low-pass when playing well above normal speed.
  void antiAlias(double relative, float& left, float& right) {
    if (relative > 1.5) {
      const float a = static_cast<float>(1 - std::exp(-2 * M_PI * 16000 / relative / outRate_));
      left = v_.lastOut[0] + (left - v_.lastOut[0]) * a;
      right = v_.lastOut[1] + (right - v_.lastOut[1]) * a;
    }
    v_.lastOut[0] = left;
    v_.lastOut[1] = right;
  }

  // j. The time-stretch stream, crossfaded with the plain sample over 10 ms.
  void stretch(double speed, bool want, float& left, float& right) {
    if (!sourceReady_) prepareSource();
    source_.last = filled_ - 1;
    source_.stemWeight = v_.stemGains[0];
    if (!v_.streamOn || std::fabs(v_.position - v_.streamAt) > 1) {
      shifter_.prime(v_.shift, source_, v_.position, speed, pitch_);
      v_.streamOn = true;
      if (v_.streamRestart) v_.streamGain = 1;  // a stream starting with the deck needs no crossfade
    }
    float sl = 0, sr = 0;
    shifter_.next(v_.shift, source_, v_.position, speed, pitch_, sl, sr);
    v_.streamAt = v_.position + speed;
    if (want) {
      v_.streamGain = std::min(1.0f, v_.streamGain + streamStep_);
    } else {
      v_.streamGain -= streamStep_;
      if (v_.streamGain <= 0) {
        v_.streamGain = 0;
        v_.streamOn = false;
      }
    }
    left += v_.streamGain * (sl - left);
    right += v_.streamGain * (sr - right);
  }

  // What the stretcher reads: the same mix as the plain path.
  void prepareSource() {
    source_.samples = samples_;
    source_.trackId = t_.id();
    source_.first = 0;
    source_.last = t_.filled() - 1;
    source_.stemWeight = v_.stemGains[0];
    for (int j = 0; j < stemCount_; ++j) {
      const StemReader& s = stems_[j];
      source_.stems[s.slot] = ShiftStem{s.samples, s.last + 1, v_.stemGains[1 + s.slot], s.ratio};
    }
    if (v_.loopActive()) {
      source_.loopStart = v_.loopStart;
      source_.loopEnd = v_.loopEnd;
      source_.loopFade = std::max(1.0, std::min(0.004 * t_.rate(), v_.loopEnd - v_.loopStart));
    }
    sourceReady_ = true;
  }

  // m. Loops wrap, and carry the hand's positions along.
  void wrap() {
    if (v_.loopActive() && (v_.position < v_.loopStart || v_.position >= v_.loopEnd)) {
      const double before = v_.position;
      wrapLoop(v_);
      handShift(v_, v_.position - before);
      // The stream reads through the seam itself (its source crossfades the loop's end into
      // its start): a wrap is no jump for it.
      v_.streamAt += v_.position - before;
    }
    if (v_.position < 0) v_.position = 0;
  }

  Voice& v_;
  Track& t_;
  Shifter& shifter_;
  DeckBuffers& db_;
  const int frames_;
  const RenderContext& ctx_;
  const double outRate_;
  const double r_;       // track frames per output frame at normal speed
  const double target_;  // the motor's speed
  const double pitch_;   // the speed at which the track sounds in the key asked for
  const bool finished_;
  const int16_t* const samples_;
  const double nudgeShare_;
  const double coast_;
  const double bendPole_;
  const float streamStep_;
  const float stemStep_;
  StemReader stems_[Track::kMaxStems];
  int stemCount_ = 0;
  bool stemsMoving_ = false;
  long long filled_ = 0;  // this frame's
  ShiftSource source_;
  bool sourceReady_ = false;
};

}  // namespace

void renderDeck(Voice& v, int d, double deckRate, Shifter& shifter, DeckBuffers& db, int frames,
                const RenderContext& ctx) {
  if (v.track == nullptr || v.track->capacity() == 0) {
    clearFrom(db, 0, frames);
    std::fill(db.positions, db.positions + frames, v.position);
    return;
  }
  if (v.pendingBeats != 0) startPendingLoop(v);
  DeckPiece(v, d, deckRate, shifter, db, frames, ctx).render();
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
