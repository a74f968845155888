// Taking over a state carried from another engine.
#include <algorithm>

#include "core/mixer.h"
#include "core/track.h"

namespace solvane {

namespace {

// The hand model's times are on the press clock: they move with it to this machine's clock.
void shiftHand(Voice& v, double shift) {
  v.segmentStart.time += shift;
  v.lastPoint.time += shift;
  for (HandPoint& p : v.handPoints) p.time += shift;
  v.lastEvent += shift;
  v.releaseAt += shift;
}

// The effects' buffers hold this engine's past, not the sender's: nothing before the carried
// frame is read from them. Delay lines, capture buffers and reverb restart from silence; the
// units' timing, wet levels, filters and the modulation and all-pass states continue.
void restartBuffers(FxBus& bus) {
  bus.captureFrom = std::max(bus.captureFrom, bus.frame);
  for (DelayRecord& r : bus.delays) r.start = std::max(r.start, bus.frame);
  bus.reverb.start = std::max(bus.reverb.start, bus.frame);
}

}  // namespace

void Mixer::takeOver(State& next, const bool (&borrowed)[kDecks], double shift,
                     const EchoTail (&tails)[Echoes::kLines]) {
  for (int d = 0; d < kDecks; ++d) {
    Voice& v = next.voices[d];
    const Voice& own = state_.voices[d];
    v.track = own.track;
    v.loadStamp = own.loadStamp;
    v.tapeOwnsTrack = own.tapeOwnsTrack;
    shiftHand(v, shift);
  }
  for (int i = 0; i < kDecks; ++i) {
    Copy& c = next.copies[i];
    c.track = nullptr;
    if (!borrowed[i]) continue;
    const Track* partner = next.voices[c.deck ^ 1].track;
    if (partner != nullptr && ((partner->stemsReady() >> c.stem) & 1) != 0) {
      c.track = partner->stem(c.stem);
      c.track->retain();
    } else {
      c = Copy{};
    }
  }
  for (Copy& c : state_.copies) {
    if (c.track != nullptr) c.track->release();
  }

  next.press.restore(next.press.base() + shift, next.press.hasBase(), next.press.framesSinceApply());
  restartBuffers(next.fx.main);
  restartBuffers(next.fx.cue);
  next.tapeId = 0;
  next.blockedDecks = 0;
  next.tapeStart = -1;
  next.opIndex = 0;
  next.replayClockBase = 0;
  next.anchorSeen = -1;
  std::fill(std::begin(next.changedControls), std::end(next.changedControls), 0u);

  // Every line reads as silence before its tail; the tail ends at the echo's write position.
  for (int line = 0; line < Echoes::kLines; ++line) {
    Echo& e = line < kDecks ? next.echoes[line] : next.copies[line - kDecks].echo;
    const EchoTail& t = tails[line];
    // A copy slot that could not borrow its stem again starts afresh, without its echo.
    if (line >= kDecks && borrowed[line - kDecks] && next.copies[line - kDecks].track == nullptr) continue;
    echoes_.writeTail(line, t.start, t.count, t.frames);
    e.start = t.count > 0 ? std::max(e.start, t.start) : e.write;
  }

  state_ = next;
  publish(state_);
}

}  // namespace solvane
