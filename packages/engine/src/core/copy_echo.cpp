// The channel echo of a borrowed copy: it starts with the partner deck's echo settings and
// follows the host deck's once the host's differ from what they were at the borrow.
#include <algorithm>

#include "core/engine.h"
#include "core/track.h"

namespace solvane {

namespace {
// The copy's amount m follows the host moving away from its reference h to l.
float followAmount(float m, float h, float l) {
  if (l <= 0) return 0;
  if (l >= 1) return 1;
  return h >= l ? m * l / h : m + (l - h) * (1 - m) / (1 - h);
}
}  // namespace

void Engine::takeEchoSettings(Copy& c, int partner) {
  const Inputs& in = state_.inputs;
  auto echoOn = [&](int d) { return in.fxKind[d] == kFxEcho && in.fxOn[d] >= 0.5f; };
  c.echoOn = echoOn(partner);
  c.echoBeats = in.fxBeats[partner];
  c.echoAmount = in.fxAmount[partner];
  c.refOn = echoOn(c.deck);
  c.refBeats = in.fxBeats[c.deck];
  c.refAmount = in.fxAmount[c.deck];
  c.followOn = c.followBeats = c.followAmount = false;
}

void Engine::runCopyEcho(Copy& c, int copy, int frames, float* main, float* cue) {
  float* line = fxLines_.echo[kDecks + copy].get();
  float* in = buffers_->copySend;
  if (c.track == nullptr) {
    // The input gain ramps down from the last block: the send must be silence, not stale.
    if (c.echo.input != 0) std::fill(in, in + 2 * frames, 0.0f);
    runEcho(c.echo, line, in, frames, c.echoLength, 0, c.echoUsed, c.echoCue, main, cue);
    return;
  }
  const Inputs& inputs = state_.inputs;
  const int h = c.deck;
  const bool hostOn = inputs.fxKind[h] == kFxEcho && inputs.fxOn[h] >= 0.5f;
  c.followOn = c.followOn || hostOn != c.refOn;
  c.followBeats = c.followBeats || inputs.fxBeats[h] != c.refBeats;
  c.followAmount = c.followAmount || inputs.fxAmount[h] != c.refAmount;
  const bool on = c.followOn ? hostOn : c.echoOn;
  const float beats = c.followBeats ? inputs.fxBeats[h] : c.echoBeats;
  c.echoUsed = c.followAmount ? followAmount(c.echoAmount, c.refAmount, inputs.fxAmount[h]) : c.echoAmount;

  const Track* host = state_.voices[h].track;
  double beat = echoBeat(h);
  if (c.onBeats) {
    beat /= c.beatScale;
  } else if (c.beat > 0 && host != nullptr) {
    beat = c.beat / c.track->rate() * rate_ / (c.ratio * tempoRate(h));
  }
  c.echoLength = echoLength(beats, beat);
  c.echoCue = inputs.deck[h].cue >= 0.5f;
  const float input = on && !c.released ? 1.0f : 0.0f;
  runEcho(c.echo, line, in, frames, c.echoLength, input, c.echoUsed, c.echoCue, main, cue);
}

}  // namespace solvane
