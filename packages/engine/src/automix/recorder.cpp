#include "automix/recorder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "automix/control_ids.h"

namespace solvane::automix {

namespace {

// The controls followed, in stored numbering and in this order.
constexpr int kWatched[] = {16, 17, 18, 19, 20, 64, 65, 66, 67, 68, 69, 70, 71, 48, 49, 50, 32,
                            33, 34, 35, 36, 72, 73, 74, 75, 76, 77, 78, 79, 52, 53, 54, 261, 1};
// A value must move by more than this to be recorded.
constexpr float kStill = 0.0005f;
// Curves are simplified to within this many value units.
constexpr double kTolerance = 0.01;
// A deck that moved by less than this, or more than this, has jumped.
constexpr double kBackwards = -0.05;
constexpr double kForwards = 2;
// The incoming deck may be silent for this many beats.
constexpr double kQuietBeats = 4;

// A control that keeps its single move when it never changed: what the incoming deck started
// from matters on replay.
bool keepsSingleMove(int id) {
  return id == kCrossfaderId || (id >= 32 && id <= 36) || id == 49 || id == 50 || id == 53 || id == 54 ||
         (id >= 72 && id <= 75);
}

bool audibleHere(const Input& in, int deck) {
  const Deck& d = in.decks[deck];
  const bool open = deck == 0 ? in.crossfader < 1 : in.crossfader > -1;
  return d.track != 0 && d.playing && d.fader > 0 && open;
}

// Marks the moves between i and j that must stay for the curve to stay within the tolerance
// (the Ramer-Douglas-Peucker method), with a stack of its own instead of recursion, so that a
// long recording cannot exhaust a JVM thread's stack.
void thin(const std::vector<Recording::Move>& moves, size_t first, size_t last, std::vector<bool>& keep) {
  std::vector<std::pair<size_t, size_t>> spans = {{first, last}};
  while (!spans.empty()) {
    const auto [i, j] = spans.back();
    spans.pop_back();
    if (j <= i + 1) continue;
    const Recording::Move& a = moves[i];
    const Recording::Move& b = moves[j];
    size_t far = i + 1;
    double farthest = -1;
    for (size_t k = i + 1; k < j; ++k) {
      const double line = a.beat >= b.beat ? a.value : a.value + (b.value - a.value) * (moves[k].beat - a.beat) / (b.beat - a.beat);
      const double d = std::abs(moves[k].value - line);
      if (d > farthest) {
        farthest = d;
        far = k;
      }
    }
    if (farthest <= kTolerance) continue;
    keep[far] = true;
    spans.push_back({far, j});
    spans.push_back({i, far});
  }
}

}  // namespace

void Recorder::step(const Input& in, bool suspend) {
  const double advance[2] = {moved(0, in.decks[0]), moved(1, in.decks[1])};
  if (active_) {
    recording(in, suspend, advance[from_], advance[1 - from_]);
    return;
  }
  const bool heard[2] = {audibleHere(in, 0), audibleHere(in, 1)};
  if (suspend) {
    pending_ = -1;
    return;
  }
  if (pending_ >= 0 && heard[0] && heard[1]) {
    const int from = pending_;
    pending_ = -1;
    if (in.decks[0].bpm > 0 && in.decks[1].bpm > 0) {
      begin(in, from);
      // What both decks moved before this step happened before the recording began.
      recording(in, false, 0, 0);
    }
    return;
  }
  pending_ = heard[0] != heard[1] ? (heard[0] ? 0 : 1) : -1;
}

bool Recorder::take(Done& out) {
  if (done_.empty()) return false;
  out = std::move(done_.front());
  done_.pop_front();
  return true;
}

double Recorder::moved(int deck, const Deck& d) {
  if (d.track != seenTrack_[deck]) {
    seenTrack_[deck] = d.track;
    lastBeat_[deck] = beatNow(d);
    stepBeats_[deck] = 0;
    return 0;
  }
  const double beat = beatNow(d);
  double delta = beat - lastBeat_[deck];
  lastBeat_[deck] = beat;
  if (d.loop64 >= 1 && d.loop64 <= 15) {
    // Under a quarter beat the loop wraps faster than steps come: count smoothed steps.
    return d.playing ? stepBeats_[deck] : 0;
  }
  if (d.loop64 == 0 && delta > 0 && delta < 0.5) {
    stepBeats_[deck] = stepBeats_[deck] <= 0 ? delta : 0.9 * stepBeats_[deck] + 0.1 * delta;
  }
  if (d.loop64 >= 16 && delta < kBackwards) {
    // The playhead wrapped to the loop's start.
    const double loop = d.loop64 / 64.0;
    delta += loop * std::round(-delta / loop);
  }
  return delta;
}

bool Recorder::stillHeard(bool incomingAudible) {
  if (incomingAudible) {
    quietFrom_ = -1;
    return true;
  }
  if (quietFrom_ < 0) quietFrom_ = elapsed_;
  return elapsed_ - quietFrom_ < kQuietBeats;
}

void Recorder::recording(const Input& in, bool suspend, double outgoing, double incoming) {
  const int o = from_;
  const int i = 1 - o;
  const bool r = audibleHere(in, o);
  const bool t = audibleHere(in, i);
  const double u = beatNow(in.decks[i]);
  if (suspend || in.decks[i].track != toTrack_) {
    abandon();
    return;
  }
  if (in.decks[o].track != fromTrack_) {
    if (endBeat_ >= 0) {
      end();
    } else {
      abandon();
    }
    return;
  }
  const bool jumped = outgoing < kBackwards || outgoing > kForwards;
  if (jumpIncoming_ >= 0) {
    // The outgoing deck jumped: taken out right after, the transition ended at the jump.
    if (!r) {
      endBeat_ = elapsed_;
      endIncoming_ = jumpIncoming_;
      jumpIncoming_ = -1;
    } else if (!(t && u - jumpIncoming_ < 1)) {
      abandon();
    }
    return;
  }
  if (endBeat_ < 0) {
    if (incoming < kBackwards || incoming > kForwards || !in.decks[i].playing) {
      abandon();
      pending_ = r ? o : -1;
      return;
    }
    if (jumped) {
      if (elapsed_ - startElapsed_ >= 4 && t) {
        jumpIncoming_ = u;
      } else {
        abandon();
      }
      return;
    }
    elapsed_ += outgoing;
    if (elapsed_ > kMostBeats) {
      abandon();
      return;
    }
    record(in);
    if (!r) {
      endBeat_ = elapsed_;
      endIncoming_ = u;
      if (t) {
        quietFrom_ = -1;
      } else {
        abandon();
      }
      return;
    }
    if (!stillHeard(t)) abandon();
    return;
  }
  if (jumped) {
    end();
    return;
  }
  elapsed_ += outgoing;
  if (elapsed_ > kMostBeats) {
    abandon();
    return;
  }
  if (r) {
    // Brought back in: the recording goes on.
    endBeat_ = -1;
    record(in);
    if (!stillHeard(t)) abandon();
    return;
  }
  if (!t) {
    abandon();
    return;
  }
  quietFrom_ = -1;
  if (u - endIncoming_ >= 4) end();
}

float Recorder::watched(const Input& in, int id) const {
  const bool mirror = from_ == 1;
  return valueForDeck(id, controlValue(in, forDeck(id, mirror)), mirror);
}

void Recorder::begin(const Input& in, int from) {
  const int i = 1 - from;
  const Deck& out = in.decks[from];
  const Deck& inc = in.decks[i];
  active_ = true;
  from_ = from;
  fromTrack_ = out.track;
  toTrack_ = inc.track;
  current_ = Recording{};
  endBeat_ = -1;
  jumpIncoming_ = -1;
  quietFrom_ = -1;
  current_.startMs = out.position;
  current_.cueMs = inc.position;
  loops_[0] = in.decks[0].loop64;
  loops_[1] = in.decks[1].loop64;

  // Started inside a loop: the recording goes back to where the loop began.
  const int pad = out.loop64 > 0 ? loopPadFor(out.loop64) : -1;
  double back = 0;
  if (pad >= 0 && out.loopStart >= 0 && inc.bpm > 0) {
    const double loop = out.loop64 / 64.0;
    const double loopBeat = beatAt(out, out.loopStart);
    const double g = loopBeat / std::min(loop, 1.0);
    if (std::abs(g - std::round(g)) <= 0.02) {
      const double d = beatNow(out) - loopBeat;
      const double cue = inc.position - 60000 * d / inc.bpm;
      if (d > 0.01 && d < loop && cue >= 0) {
        current_.startMs = out.loopStart;
        current_.cueMs = cue;
        back = d;
      }
    }
  }
  elapsed_ = startElapsed_ = back;

  std::vector<Recording::Move>& moves = current_.moves;
  const int incomingFader = stripId(1, Strip::kFader);
  if (back > 0) {
    // The incoming deck was not heard over the stretch gone back over.
    moves.push_back({0, incomingFader, 0, false});
    moves.push_back({std::max(back - 0.001, 0.0), incomingFader, 0, false});
  }
  watch_.clear();
  for (int id : kWatched) {
    const float v = watched(in, id);
    const float value = std::isfinite(v) ? v : 0;
    watch_.push_back({id, value});
    moves.push_back({back, id, value, false});
  }
  if (pad >= 0) {
    moves.push_back({0, padId(0, pad), 1, true});
    current_.follow = true;
  }
  fxSeen_ = 0;
  if (in.fxAllowed) fx(in, back);
}

void Recorder::record(const Input& in) {
  for (Watch& w : watch_) {
    const float v = watched(in, w.id);
    if (!std::isfinite(v) || std::abs(v - w.last) <= kStill) continue;
    w.last = v;
    current_.moves.push_back({elapsed_, w.id, v, false});
  }
  for (int deck : {from_, 1 - from_}) {
    const int32_t n = in.decks[deck].loop64;
    const int32_t m = loops_[deck];
    if (n == m) continue;
    loops_[deck] = n;
    // A loop released by pressing its pad again shows as the pad of the loop that was.
    const int pad = loopPadFor(n > 0 ? n : m);
    if (pad >= 0) current_.moves.push_back({elapsed_, padId(deck == from_ ? 0 : 1, pad), 1, true});
    if (deck == from_ && n > 0) current_.follow = true;
  }
  if (in.fxAllowed) fx(in, elapsed_);
}

void Recorder::fx(const Input& in, double beat) {
  const bool mirror = from_ == 1;
  for (int k = 0; k < kFxUnits; ++k) {
    // Written with the changed bits: GCC 12 at -O2 miscompiles comparing the two bits as bools.
    if ((((in.fxOn ^ fxSeen_) >> k) & 1) == 0) continue;
    const bool on = ((in.fxOn >> k) & 1) != 0;
    std::vector<Recording::Move>& moves = current_.moves;
    if (on) {
      const int route = kFxRouteId + k;
      moves.push_back({beat, kFxTypeId, static_cast<float>(in.fxType), false});
      moves.push_back({beat, route, valueForDeck(route, static_cast<float>(in.fxRoutes[k]), mirror), false});
      moves.push_back({beat, kFxUnitId + k, 1, true});
    } else {
      moves.push_back({beat, kFxUnitId + k, 0, true});
    }
  }
  fxSeen_ = in.fxOn;
}

void Recorder::end() {
  active_ = false;
  const double length = endBeat_;
  const std::vector<Recording::Move>& recorded = current_.moves;
  std::vector<Recording::Move> result;
  // Value moves, control by control, simplified.
  std::vector<Recording::Move> curve;
  for (const Watch& w : watch_) {
    curve.clear();
    for (const Recording::Move& m : recorded) {
      if (!m.press && m.control == w.id && m.beat <= length) curve.push_back(m);
    }
    if (curve.empty()) continue;
    if (curve.size() == 1) {
      if (keepsSingleMove(w.id)) result.push_back(curve.front());
      continue;
    }
    std::vector<bool> keep(curve.size(), false);
    keep.front() = keep.back() = true;
    thin(curve, 0, curve.size() - 1, keep);
    for (size_t k = 0; k < curve.size(); ++k) {
      if (keep[k]) result.push_back(curve[k]);
    }
  }
  // Presses and effect moves as they came, and every effect unit still on switched off.
  bool on[kFxUnits] = {};
  for (const Recording::Move& m : recorded) {
    if (!(m.press || isFxId(m.control)) || m.beat > length) continue;
    result.push_back(m);
    if (m.press && m.control >= kFxUnitId && m.control < kFxUnitId + kFxUnits) on[m.control - kFxUnitId] = m.value != 0;
  }
  for (int k = 0; k < kFxUnits; ++k) {
    if (on[k]) result.push_back({length, kFxUnitId + k, 0, true});
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const Recording::Move& a, const Recording::Move& b) { return a.beat < b.beat; });

  Done done;
  done.from = from_;
  done.fromTrack = fromTrack_;
  done.toTrack = toTrack_;
  done.recording = std::move(current_);
  done.recording.lengthBeats = length;
  done.recording.moves = std::move(result);
  current_ = Recording{};
  done_.push_back(std::move(done));
  if (done_.size() > kMostWaiting) done_.pop_front();
}

}  // namespace solvane::automix
