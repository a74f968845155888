// The render pass: the pause fade around spans, and each piece through the signal path.
#include "core/mixer.h"

#include <algorithm>
#include <cmath>

#include "core/copies.h"
#include "core/deck_render.h"
#include "core/fx_kind.h"
#include "core/master.h"
#include "core/strip.h"
#include "core/sync.h"
#include "core/track.h"
#include "tape/tape_script.h"

namespace solvane {

Mixer::Mixer(int rate, Handover& shared, ControlLog& log)
    : rate_(rate),
      shared_(shared),
      log_(log),
      buffers_(std::make_unique<RenderBuffers>()),
      beatFx_(rate),
      echoes_(rate),
      applied_(std::make_unique<InputsApplied>()) {}

Mixer::~Mixer() {
  for (Voice& v : state_.voices) {
    if (v.track != nullptr && !v.tapeOwnsTrack) v.track->release();
  }
  for (Copy& c : state_.copies) {
    if (c.track != nullptr) c.track->release();
  }
  delete tape_;
}

double Mixer::renderFrames(float* main, float* cue, int frames) {
  const float step = 1.0f / (static_cast<float>(rate_) * 0.01f);
  int done = 0;
  while (done < frames) {
    float* m = main + 2 * done;
    float* c = cue != nullptr ? cue + 2 * done : nullptr;
    int span = frames - done;
    if (state_.paused && state_.fade <= 0) {
      // Paused and faded out: silence, and time stands still.
      std::fill(m, m + 2 * span, 0.0f);
      if (c != nullptr) std::fill(c, c + 2 * span, 0.0f);
      levels_[kDecks] = levels_[kDecks + 1] = 0;
      break;
    }
    // A span ends where the next tape operation is due, so that it lands on its frame.
    span = static_cast<int>(std::min<int64_t>(span, std::max<int64_t>(1, runTape())));
    if (state_.paused) span = std::min(span, std::max(1, static_cast<int>(std::ceil(state_.fade / step))));
    // The span that reaches a multiple of the keyframe interval is keyframed at its start.
    // Spans are not cut there: where pieces end changes rounding, and logging must not
    // change the sound. Blocks on the 240-frame grid start exactly on those multiples.
    const int64_t next = (state_.clock + ControlLog::kKeyframeFrames - 1) / ControlLog::kKeyframeFrames *
                         ControlLog::kKeyframeFrames;
    if (next < state_.clock + span) keyframe(false);
    renderSpan(m, c, span);
    // Running at full level, the fade neither moves nor scales anything.
    for (int i = 0; i < span && (state_.paused || state_.fade != 1.0f); ++i) {
      state_.fade = state_.paused ? std::max(0.0f, state_.fade - step) : std::min(1.0f, state_.fade + step);
      if (state_.fade >= 1) continue;
      m[2 * i] *= state_.fade;
      m[2 * i + 1] *= state_.fade;
      if (c != nullptr) {
        c[2 * i] *= state_.fade;
        c[2 * i + 1] *= state_.fade;
      }
    }
    done += span;
  }
  return state_.fade;
}

void Mixer::renderSpan(float* main, float* cue, int frames) {
  double mainSums[2] = {};
  for (double& s : levelSums_) s = 0;
  for (int done = 0; done < frames;) {
    const int n = std::min(kPiece, frames - done);
    if (log_.logging()) countStarved(n);
    float* m = main + 2 * done;
    float* c = cue != nullptr ? cue + 2 * done : nullptr;
    renderPiece(m, c, n);
    const float target = state_.inputs.master * state_.inputs.master;
    applyMaster(m, n, state_.masterGain, target, mainSums);
    if (c != nullptr) softClipFrames(c, n);
    state_.masterGain = target;
    done += n;
  }
  state_.clock += frames;
  for (int d = 0; d < kDecks; ++d) levels_[d] = static_cast<float>(std::sqrt(levelSums_[d] / (2.0 * frames)));
  levels_[kDecks] = static_cast<float>(std::sqrt(mainSums[0] / frames));
  levels_[kDecks + 1] = static_cast<float>(std::sqrt(mainSums[1] / frames));
}

// The signal path of one piece; the master stage follows in renderSpan.
void Mixer::renderPiece(float* main, float* cue, int frames) {
  RenderBuffers& b = *buffers_;
  updateBends(state_.voices, frames, rate_);
  renderDecks(frames);

  std::fill(main, main + 2 * frames, 0.0f);
  if (cue != nullptr) std::fill(cue, cue + 2 * frames, 0.0f);
  for (DeckBuffers& db : b.decks) {
    std::fill(db.out, db.out + 2 * frames, 0.0f);
    std::fill(db.cue, db.cue + 2 * frames, 0.0f);
    std::fill(db.send, db.send + 2 * frames, 0.0f);
  }
  runDeckStrips(state_.voices, state_.inputs, b, frames, rate_, levelSums_);
  renderCopies(main, cue, frames);
  beatFx_.run(state_.fx, state_.voices, b.decks, main, cue, frames, state_.inputs);
  runEchoes(main, cue, frames);
  state_.press.advance(frames, rate_);
}

// Each deck into its deck buffer; the distance it travelled since its last jump, for press
// compensation.
void Mixer::renderDecks(int frames) {
  const RenderContext ctx{rate_, state_.press, state_.inputs};
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = state_.voices[d];
    const double start = v.position;
    if (start != v.blockEnd) v.travelled = 0;
    renderDeck(v, d, baseRate(state_.voices, d), shifter_, buffers_->decks[d], frames, ctx);
    if (v.moving() && !v.hand && v.position >= start) {
      v.travelled += v.position - start;
    } else {
      v.travelled = 0;
    }
    v.blockEnd = v.position;
  }
}

// Borrowed stems through their own strips onto their host's channel, with their echoes; a free
// slot only plays out its echo's tail.
void Mixer::renderCopies(float* main, float* cue, int frames) {
  RenderBuffers& b = *buffers_;
  const RenderContext ctx{rate_, state_.press, state_.inputs};
  for (int k = 0; k < kDecks; ++k) {
    Copy& c = state_.copies[k];
    if (c.track == nullptr) {
      c.idle += frames;
      echoes_.runCopy(c, k, b.copySend, frames, state_.voices, state_.inputs, main, cue);
      continue;
    }
    DeckBuffers& host = b.decks[c.deck];
    renderCopy(c, state_.voices[c.deck], host, shifter_, b.copy, frames, ctx);
    followHost(c, state_.inputs.deck[c.deck]);
    std::fill(b.copySend, b.copySend + 2 * frames, 0.0f);
    const bool silent = std::all_of(b.copy, b.copy + 2 * frames, [](float x) { return x == 0.0f; });
    levelSums_[c.deck] += runStrip(c.strip, c.slots, awayFromCrossfader(state_.inputs, c.deck), b.copy, frames,
                                   host.cue, b.copySend, host.out, silent, rate_);
    echoes_.runCopy(c, k, b.copySend, frames, state_.voices, state_.inputs, main, cue);
  }
}

// Each deck's channel echo, on its echo send.
void Mixer::runEchoes(float* main, float* cue, int frames) {
  const Inputs& in = state_.inputs;
  for (int d = 0; d < kDecks; ++d) {
    const float on = in.fxKind[d] == static_cast<float>(FxKind::kEcho) && in.fxOn[d] >= 0.5f ? 1.0f : 0.0f;
    const double length = echoLength(in.fxBeats[d], echoBeat(state_.voices, d, rate_), rate_);
    echoes_.run(state_.echoes[d], d, buffers_->decks[d].send, frames, length, on, in.fxAmount[d], in.deck[d].cue >= 0.5f,
                main, cue);
  }
}

bool Mixer::shortOf(int deck, int frames, bool moving) const {
  return solvane::shortOf(state_.voices[deck], baseRate(state_.voices, deck), frames, moving, rate_);
}

bool Mixer::canRender(int frames) const {
  for (int d = 0; d < kDecks; ++d) {
    if (shortOf(d, frames, false)) return false;
  }
  return true;
}

}  // namespace solvane
