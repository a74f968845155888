// Mixing: the span loop with the pause fade, the channel strips, the effects, the master gain and
// the clipper.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/avx2_clones.h"
#include "core/engine.h"
#include "core/soft_clip.h"
#include "core/track.h"
#include "core/vectors.h"

namespace solvane {

namespace {

// Clips four frames at once when none of them reaches the knee, which is nearly always.
SOLVANE_VECTOR_INLINE Floats softClipped(Floats x) {
  using Mask = int32_t __attribute__((vector_size(32)));
  // Each lane within ±0.75 compares to all one bits; a NaN fails both tests and so takes the
  // per-sample clipper.
  const Mask inside = (x <= 0.75f) & (-x <= 0.75f);
  uint64_t words[4];
  std::memcpy(words, &inside, sizeof words);
  // All four 64-bit words all ones means all eight samples (four stereo frames) are inside the
  // knee, and they are returned untouched.
  if ((words[0] & words[1] & words[2] & words[3]) == ~uint64_t{0}) return x;
  for (int j = 0; j < 8; ++j) x[j] = softClip(x[j]);
  return x;
}

// The clipper alone, for the cue bus.
SOLVANE_AVX2_CLONES void softClipFrames(float* x, int frames) {
  int i = 0;
  // Eight floats hold four interleaved frames. For 10 frames the vector loop covers frames 0 to 7,
  // and the scalar tail clips floats 16 to 19.
  for (; i + 4 <= frames; i += 4) storeFrames(x + 2 * i, softClipped(loadFrames<Floats>(x + 2 * i)));
  for (int j = 2 * i; j < 2 * frames; ++j) x[j] = softClip(x[j]);
}

// The master gain glides across the piece from `from` to `target`. The squares of the scaled
// samples go into the level sums in frame order, then the clipper follows.
SOLVANE_AVX2_CLONES void applyMaster(float* main, int frames, float from, float target, double sums[2]) {
  // The gain at frame i is from + by·(i+1)/frames, so the last frame reaches the target exactly.
  // From 0 to 1 over 4 frames gives 0.25, 0.5, 0.75 and 1.
  const float by = target - from;
  const float count = static_cast<float>(frames);
  Pair level = {sums[0], sums[1]};
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const auto step = [&](int k) { return static_cast<float>(i + k + 1); };
    // Each step is repeated for the left and right sample of its frame.
    const Floats at = {step(0), step(0), step(1), step(1), step(2), step(2), step(3), step(3)};
    const Floats x = loadFrames<Floats>(main + 2 * i) * (from + by * at / count);
    const Quad early = __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3), Quad);
    const Quad late = __builtin_convertvector(__builtin_shufflevector(x, x, 4, 5, 6, 7), Quad);
    const Quad earlySquares = early * early, lateSquares = late * late;
    // The pairs are added frame by frame, left into level[0] and right into level[1], in the same
    // order the scalar tail uses. The squares are taken after the gain and before the clip.
    level += __builtin_shufflevector(earlySquares, earlySquares, 0, 1);
    level += __builtin_shufflevector(earlySquares, earlySquares, 2, 3);
    level += __builtin_shufflevector(lateSquares, lateSquares, 0, 1);
    level += __builtin_shufflevector(lateSquares, lateSquares, 2, 3);
    storeFrames(main + 2 * i, softClipped(x));
  }
  for (; i < frames; ++i) {
    const float g = from + by * static_cast<float>(i + 1) / count;
    for (int ch = 0; ch < 2; ++ch) {
      const float x = main[2 * i + ch] * g;
      level[ch] += static_cast<double>(x) * x;
      main[2 * i + ch] = softClip(x);
    }
  }
  sums[0] = level[0];
  sums[1] = level[1];
}

}  // namespace

double Engine::renderFrames(float* main, float* cue, int frames) {
  // The fade moves across 10 ms. At 48000 Hz the step is 1/480, so a full fade takes 480 frames.
  const float step = 1.0f / (static_cast<float>(rate_) * 0.01f);
  int done = 0;
  while (done < frames) {
    float* m = main + 2 * done;
    float* c = cue != nullptr ? cue + 2 * done : nullptr;
    int span = frames - done;
    // The rest of the buffer is filled with silence and renderSpan is not called, so state_.clock
    // does not advance. Only the main levels are zeroed; the deck levels keep their last values.
    if (state_.paused && state_.fade <= 0) {
      // Paused and faded out: silence, and time stands still.
      std::fill(m, m + 2 * span, 0.0f);
      if (c != nullptr) std::fill(c, c + 2 * span, 0.0f);
      levels_[kDecks] = levels_[kDecks + 1] = 0;
      break;
    }
    // While paused, the span is cut to end where the fade reaches zero, so the next pass takes the
    // silent branch. A fade of 0.5 gives ceil(240) = 240 frames, and the max keeps at least one
    // frame so the loop moves on.
    if (state_.paused) span = std::min(span, std::max(1, static_cast<int>(std::ceil(state_.fade / step))));
    renderSpan(m, c, span);
    // Running at full level, the fade neither moves nor scales anything.
    for (int i = 0; i < span && (state_.paused || state_.fade != 1.0f); ++i) {
      // The fade steps before the frame is scaled, so the first frame of a pause is already below
      // full level.
      state_.fade = state_.paused ? std::max(0.0f, state_.fade - step) : std::min(1.0f, state_.fade + step);
      // Once fading back in reaches 1, the frame is left unscaled and the loop condition then ends
      // the loop.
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

void Engine::renderSpan(float* main, float* cue, int frames) {
  double mainSums[2] = {};
  // The deck level sums restart for each span; renderPiece adds into them.
  for (double& s : levelSums_) s = 0;
  for (int done = 0; done < frames;) {
    const int n = std::min(kPiece, frames - done);
    float* m = main + 2 * done;
    float* c = cue != nullptr ? cue + 2 * done : nullptr;
    renderPiece(m, c, n);
    // masterGain carries the target into the next piece, so a change of the master control glides
    // one piece at a time.
    const float target = state_.inputs.master * state_.inputs.master;
    applyMaster(m, n, state_.masterGain, target, mainSums);
    if (c != nullptr) softClipFrames(c, n);
    state_.masterGain = target;
    done += n;
  }
  state_.clock += frames;
  // Deck sums hold both channels, hence the division by 2·frames. The main sums are per channel.
  for (int d = 0; d < kDecks; ++d) levels_[d] = static_cast<float>(std::sqrt(levelSums_[d] / (2.0 * frames)));
  levels_[kDecks] = static_cast<float>(std::sqrt(mainSums[0] / frames));
  levels_[kDecks + 1] = static_cast<float>(std::sqrt(mainSums[1] / frames));
}

void Engine::renderPiece(float* main, float* cue, int frames) {
  RenderBuffers& b = *buffers_;
  updateBend(frames);
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = state_.voices[d];
    const double start = v.position;
    // The position moved since the last piece ended, for example by a jump, so the distance
    // travelled starts again.
    if (start != v.blockEnd) v.travelled = 0;
    renderDeck(d, b.decks[d].deck, frames);
    // Only forward motion while moving and not held by hand adds to the distance; anything else
    // resets it.
    if (v.moving() && !v.hand && v.position >= start) {
      v.travelled += v.position - start;
    } else {
      v.travelled = 0;
    }
    v.blockEnd = v.position;
  }

  // The strips, copies and effects add into these buffers, so the buffers must be zeroed first.
  std::fill(main, main + 2 * frames, 0.0f);
  if (cue != nullptr) std::fill(cue, cue + 2 * frames, 0.0f);
  for (DeckBuffers& db : b.decks) {
    std::fill(db.out, db.out + 2 * frames, 0.0f);
    std::fill(db.cue, db.cue + 2 * frames, 0.0f);
    std::fill(db.send, db.send + 2 * frames, 0.0f);
  }
  runDeckStrips(frames);

  for (int k = 0; k < kDecks; ++k) {
    Copy& c = state_.copies[k];
    // A copy without a track still runs its echo so the tail plays out, and idle counts the frames
    // since.
    if (c.track == nullptr) {
      c.idle += frames;
      runCopyEcho(c, k, frames, main, cue);  // its tail plays out
      continue;
    }
    DeckBuffers& host = b.decks[c.deck];
    renderCopy(c, b.copy, frames);
    followHost(c);
    std::fill(b.copySend, b.copySend + 2 * frames, 0.0f);
    const bool silent = std::all_of(b.copy, b.copy + 2 * frames, [](float x) { return x == 0.0f; });
    runStrip(c.strip, b.copy, frames, c.deck, c.slots, host.cue, b.copySend, host.out, silent);
    runCopyEcho(c, k, frames, main, cue);
  }

  runBeatFx(main, cue, frames);

  // Channel echoes, on the deck's echo send.
  for (int d = 0; d < kDecks; ++d) {
    const Inputs& in = state_.inputs;
    // The echo is on only when the kind is echo and the switch is at least 0.5.
    const float on = in.fxKind[d] == kFxEcho && in.fxOn[d] >= 0.5f ? 1.0f : 0.0f;
    runEcho(state_.echoes[d], fxLines_.echo[d].get(), b.decks[d].send, frames, echoLength(in.fxBeats[d], echoBeat(d)),
            on, in.fxAmount[d], in.deck[d].cue >= 0.5f, main, cue);
  }

  // Advanced in microseconds: 480 frames at 48000 Hz add 10000.
  pressBase_ += frames * 1e6 / rate_;
  framesSinceApply_ += frames;
}

}  // namespace solvane
