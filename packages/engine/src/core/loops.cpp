// Beat loops, manual loops, loop edges and reloop.
#include "core/loops.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/loop_wrap.h"
#include "core/track.h"

namespace solvane {

namespace {
// Loops without a grid report this length (four beats).
constexpr int kNoGridLength = 256;

// The index of the last filled frame; once decoding has finished, no loop end may pass it.
double lastFrameOf(const Track* t) { return static_cast<double>(t->filled() - 1); }
}  // namespace

bool beatLoop(Voice& v, const Track* track, int n) {
  if (track == nullptr || track->bpm() <= 0) return false;
  const double beat = track->rate() * 60.0 / track->bpm();
  // n counts 64ths of a beat, rounded to whole frames and never below one; at 48000 Hz and 120 bpm
  // a beat is 24000 frames, so n = 16 gives an end 6000 frames past the start.
  double end = v.loopStart + std::max(1.0, std::round(beat * n / 64));
  // A position just past a rounded end stays inside the new loop rather than wrapping back.
  if (!v.loopActive() && v.position >= end && v.position < end + 1) end = std::floor(v.position) + 1;
  // The end is cut only once the track is fully decoded; if the cut leaves the loop empty, it is
  // refused and the voice is left untouched.
  if (track->finished()) {
    end = std::min(end, lastFrameOf(track));
    if (v.loopStart >= end) return false;
  }
  v.loopEnd = end;
  v.loopBeats = n;
  v.loopManual = false;
  v.loopIn = -1;
  if (n > 0) wrapLoop(v);
  return true;
}

int manualLen(const Voice& v, const Track* track) {
  if (track == nullptr || track->bpm() <= 0) return kNoGridLength;
  const double beat = track->rate() * 60.0 / track->bpm();
  // Frames back to 64ths of a beat, rounded and kept between 1 and INT_MAX; 12000 frames at a
  // 24000-frame beat gives 32.
  const double len = std::round((v.loopEnd - v.loopStart) / beat * 64);
  return static_cast<int>(std::clamp(len, 1.0, static_cast<double>(INT_MAX)));
}

void rememberLoop(Voice& v) {
  v.savedBeats = v.loopBeats;
  v.savedStart = v.loopStart;
  v.savedEnd = v.loopEnd;
  v.savedManual = v.loopManual;
}

void moveLoopEdge(Voice& v, double frames) {
  const Track* t = v.track;
  if (t == nullptr) return;
  const double minimum = std::max(1.0, std::round(t->rate() * 0.01));  // 10 ms
  // Fractional jog movement builds up in edgeRest, and only whole frames move an edge: 0.4 then
  // 0.7 moves nothing, then one frame, keeping about 0.1.
  v.edgeRest += frames;
  const double k = std::trunc(v.edgeRest);
  if (k == 0) return;
  v.edgeRest -= k;
  // A loop already shorter than the minimum keeps its edges, though the whole frames are still
  // used up.
  if (v.loopEnd - v.loopStart < minimum) return;
  if (v.edgeMode == 1) {
    // Mode 1 moves the start, kept at 0 or above and at least the minimum below the end; mode 2
    // moves the end.
    v.loopStart = std::min(std::max(v.loopStart + k, 0.0), v.loopEnd - minimum);
  } else if (v.edgeMode == 2) {
    double end = std::max(v.loopEnd + k, v.loopStart + minimum);
    if (t->finished()) end = std::min(end, lastFrameOf(t));
    // Cut at the end of the track, the loop would fall below the minimum: leave it as it is.
    if (end < v.loopStart + minimum) return;
    v.loopEnd = end;
  } else {
    return;
  }
  // An edited loop becomes manual, its length is measured again, the position is brought back
  // inside and the loop is saved.
  v.loopManual = true;
  v.loopBeats = manualLen(v, t);
  wrapLoop(v);
  rememberLoop(v);
}

void wrapLoop(Voice& v) {
  if (!v.loopActive()) return;
  const double length = v.loopEnd - v.loopStart;
  if (length <= 0 || (v.position >= v.loopStart && v.position < v.loopEnd)) return;
  v.position = wrapInto(v.position, v.loopStart, length);
}

void clearLoop(Voice& v) {
  // Only the length is zeroed; start, end and the saved loop stay as they are.
  v.loopBeats = 0;
  v.edgeMode = 0;
}

void startPendingLoop(Voice& v) {
  // Cancelled when a loop already runs, there is no grid, the deck is still or held by hand, or
  // the position is more than a pending beat away from the start.
  const bool cancelled = v.loopActive() || v.track->bpm() <= 0 || !v.moving() || v.hand ||
                         std::fabs(v.position - v.pendingStart) > v.pendingBeat;
  if (cancelled) {
    v.pendingBeats = 0;
    return;
  }
  // Not yet at the start: the pending loop keeps waiting for a later piece.
  if (v.position < v.pendingStart) return;
  v.loopStart = v.pendingStart;
  if (beatLoop(v, v.track, v.pendingBeats)) rememberLoop(v);
  v.pendingBeats = 0;
}

}  // namespace solvane
