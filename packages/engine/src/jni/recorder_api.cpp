/*
 * Links the mix recorder and the automix through plain C structs. Steps are sanitised and
 * forwarded to Recorder. solvane_recorder_take drains one finished recording into memory the
 * caller owns. solvane_automix_set_recording goes the other way: it validates a recording the
 * caller holds, clamps it, and gives the automix its own sorted copy.
 */
#include "jni/recorder_api.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "automix/automix.h"
#include "automix/recorder.h"

using solvane::automix::Recorder;
using solvane::automix::Recording;

// solvane_move is the automix's own Move type, so these asserts pin the layout the flat interface
// exposes. Any change to Move then fails the build here.
static_assert(offsetof(solvane_move, beat) == 0 && offsetof(solvane_move, control) == 8 &&
              offsetof(solvane_move, value) == 12 && offsetof(solvane_move, press) == 16 && sizeof(solvane_move) == 24);

namespace {

constexpr int32_t kMostMoves = 100000;
constexpr double kMostBeats = 4096;

}  // namespace

Recorder* solvane_recorder_create() { return new Recorder(); }

void solvane_recorder_destroy(Recorder* recorder) { delete recorder; }

void solvane_recorder_step(Recorder* recorder, const solvane_automix_input* input, bool suspend) {
  recorder->step(solvane::automix::sanitized(*input), suspend);
}

int solvane_recorder_take(Recorder* recorder, int* from, int* fromTrack, int* toTrack, solvane_recording* header,
                          solvane_move* moves, int capacity) {
  Recorder::Done done;
  if (!recorder->take(done)) return -1;
  if (from != nullptr) *from = done.from;
  if (fromTrack != nullptr) *fromTrack = done.fromTrack;
  if (toTrack != nullptr) *toTrack = done.toTrack;
  const Recording& r = done.recording;
  const int n = static_cast<int>(r.moves.size());
  // A negative capacity counts as 0. With 5 moves and capacity 3, three moves are copied, the
  // header says 3, and the return is 5.
  const int fit = std::min(n, std::max(capacity, 0));
  if (n > 0 && moves != nullptr) std::copy_n(r.moves.begin(), fit, moves);
  if (header != nullptr) {
    header->startMs = r.startMs;
    header->cueMs = r.cueMs;
    header->lengthBeats = r.lengthBeats;
    header->follow = r.follow;
    header->moveCount = fit;
    // The header points into the caller's own buffer, never into done, which is destroyed when
    // this function returns.
    header->moves = moves;
  }
  return n;
}

void solvane_automix_set_recording(solvane::automix::AutoMix* automix, int fromTrack, int toTrack,
                                   const solvane_recording* recording, bool use) {
  const solvane_recording* r = recording;
  // A non-finite time, a negative length or count, too many moves, or a missing move array clears
  // the recording instead of applying any part of it.
  if (r == nullptr || !std::isfinite(r->startMs) || !std::isfinite(r->cueMs) || !std::isfinite(r->lengthBeats) ||
      r->lengthBeats < 0 || r->moveCount < 0 || r->moveCount > kMostMoves || (r->moveCount > 0 && r->moves == nullptr)) {
    automix->setRecording(0, 0, nullptr, false);
    return;
  }
  Recording copy;
  // Negative times clamp to 0 and the length clamps to kMostBeats. Moves with a non-finite or
  // negative beat, or a non-finite value, are dropped one at a time.
  copy.startMs = r->startMs > 0 ? r->startMs : 0;
  copy.cueMs = r->cueMs > 0 ? r->cueMs : 0;
  copy.lengthBeats = std::min(r->lengthBeats, kMostBeats);
  copy.follow = r->follow;
  for (int i = 0; i < r->moveCount; ++i) {
    const solvane_move& m = r->moves[i];
    if (std::isfinite(m.beat) && m.beat >= 0 && std::isfinite(m.value)) copy.moves.push_back(m);
  }
  // stable_sort orders the moves by beat and keeps moves on the same beat in the order given.
  std::stable_sort(copy.moves.begin(), copy.moves.end(),
                   [](const Recording::Move& a, const Recording::Move& b) { return a.beat < b.beat; });
  automix->setRecording(fromTrack, toTrack, &copy, use);
}
