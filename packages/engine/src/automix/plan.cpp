#include "automix/plan.h"

#include <algorithm>
#include <cmath>

#include "automix/control_ids.h"
#include "automix/technique_names.h"

namespace solvane::automix {

float Lane::at(double beat) const {
  if (points.empty()) return 0;
  if (beat <= points.front().beat) return points.front().value;
  // The first point after the beat: most lanes have a handful of points, recorded ones more.
  constexpr size_t kShort = 8;
  auto next = points.begin() + 1;
  if (points.size() <= kShort) {
    while (next != points.end() && next->beat <= beat) ++next;
  } else {
    next = std::upper_bound(points.begin(), points.end(), beat, [](double b, const Point& p) { return b < p.beat; });
  }
  if (next == points.end()) return points.back().value;
  const Point& a = *(next - 1);
  const Point& b = *next;
  const double f = (beat - a.beat) / (b.beat - a.beat);
  return static_cast<float>(a.value + (b.value - a.value) * f);
}

namespace {

// Where the plain transition starts and how long it lasts.
struct Placement {
  double start;
  double length;
};

// The longest phrase-aligned placement that ends four beats before the track's end and has
// not begun more than half a beat ago; none (length 0) when no length fits.
Placement phrasePlacement(double lastBeat, double nowBeat) {
  struct Try {
    double length;
    double grid;
  };
  static constexpr Try kTries[] = {{64, 32}, {32, 32}, {16, 16}};
  for (const Try& t : kTries) {
    const double start = std::floor((lastBeat - t.length) / t.grid) * t.grid;
    if (start >= 0 && start >= nowBeat - 0.5) return {start, t.length};
  }
  return {0, 0};
}

// From the next bar line (one passed less than 0.1 beat ago still counts), as long as the
// beats left allow.
Placement nowPlacement(double lastBeat, double nowBeat) {
  const double start = std::max(0.0, std::ceil((nowBeat - 0.1) / 4) * 4);
  const double left = lastBeat + 4 - start;
  double length = 0;
  if (left >= 36) {
    length = 32;
  } else if (left >= 20) {
    length = 16;
  } else if (left >= 12) {
    length = 8;
  } else if (left >= 5) {
    length = 4;
  } else {
    length = left - 0.25 > 0.5 ? left - 0.25 : 0.5;
  }
  return {start, length};
}

// The first downbeat of the incoming grid at or after the track's start.
double firstBar(const Deck& to) {
  if (to.bpm <= 0) return 0;
  const double bar = 240000 / to.bpm;
  if (to.firstBeat >= 0) return to.firstBeat;
  double cue = to.firstBeat + std::ceil(-to.firstBeat / bar) * bar;
  if (cue < 0) cue += bar;
  return cue;
}

Lane lane(int control, std::initializer_list<Lane::Point> points) { return Lane{control, points}; }

}  // namespace

Plan plan(const Deck& from, const Deck& to, int fromIndex, double nowBeat, bool now, float crossfader) {
  const double lastBeat = beatAt(from, from.duration) - 4;
  Placement p = now ? Placement{0, 0} : phrasePlacement(lastBeat, nowBeat);
  if (p.length == 0) p = nowPlacement(lastBeat, nowBeat);

  const double half = p.length / 2;
  const double swap = p.length < 4 ? std::min(p.length / 8, 0.25) : 0.25;

  const int f = fromIndex;
  const int t = 1 - fromIndex;
  // The crossfader starts where it stands on the outgoing half; on the other half it starts
  // from the middle.
  const float outgoingEnd = f == 0 ? -1.0f : 1.0f;
  const float startFader = f == 0 ? std::clamp(crossfader, -1.0f, 0.0f) : std::clamp(crossfader, 0.0f, 1.0f);
  const float outLow = from.eqLow;
  const float outHigh = from.eqHigh;

  Plan out;
  out.start = p.start;
  out.length = p.length;
  out.cueMs = firstBar(to);
  out.enterBeat = 0;
  out.now = now;
  out.lanes = {
      lane(kCrossfaderId, {{0, startFader}, {half, 0}, {p.length, -outgoingEnd}}),
      lane(stripId(t, Strip::kEqLow), {{0, -1}, {half, -1}, {half + swap, 0}}),
      lane(stripId(f, Strip::kEqLow), {{half, outLow}, {half + swap, -1}}),
      lane(stripId(t, Strip::kEqHigh), {{0, -0.4f}, {half, 0}}),
      lane(stripId(f, Strip::kEqHigh), {{half, outHigh}, {p.length, -0.4f}}),
  };
  out.restores = {
      {stripId(f, Strip::kEqLow), outLow, 0, 8, false},
      {stripId(f, Strip::kEqHigh), outHigh, 0, 8, false},
  };
  out.technique = kBassSwap;
  out.text = describe(kBassSwap, p.length);
  return out;
}

namespace {

// Values of a deck's own lanes follow where the deck stands now: levels scale, settings shift.
enum class Rebase { kNone, kRatio, kOffset };

Rebase rebaseOf(int id, int f) {
  if (id == stripId(f, Strip::kFader) || inStemBlock(id, f)) return Rebase::kRatio;
  if ((id > stripId(f, Strip::kFader) && id <= stripId(f, Strip::kFilter)) || id == buttonId(f, Button::kTempo)) {
    return Rebase::kOffset;
  }
  return Rebase::kNone;
}

void rebase(Lane& lane, Rebase how, float present) {
  if (how == Rebase::kNone || lane.points.empty()) return;
  const float first = lane.points.front().value;
  for (Lane::Point& p : lane.points) {
    if (how == Rebase::kRatio) {
      p.value = std::clamp(first > 0.01f ? p.value * present / first : p.value + present - first, 0.0f, 1.0f);
    } else {
      p.value = std::clamp(p.value + present - first, -1.0f, 1.0f);
    }
  }
}

bool isEchoSetting(int id) {
  return id == echoId(0, Echo::kBeats) || id == echoId(0, Echo::kWet) || id == echoId(1, Echo::kBeats) ||
         id == echoId(1, Echo::kWet);
}

// A lone echo length or wet change is a slip of the hand, not part of the transition.
bool keptEchoMove(const Recording& recording, int control, bool mirror) {
  int moves = 0;
  for (const Recording::Move& m : recording.moves) {
    if (!m.press && forDeck(m.control, mirror) == control) ++moves;
  }
  return moves >= 2;
}

}  // namespace

Plan recordedPlan(const Recording& recording, const Deck& from, int fromIndex) {
  const bool mirror = fromIndex == 1;
  const int f = fromIndex;
  Plan out;
  out.start = beatAt(from, recording.startMs);
  out.length = std::max(recording.lengthBeats, 0.25);
  out.cueMs = recording.cueMs;
  out.follow = recording.follow;
  out.enterBeat = 0;
  out.fromBar = -1;
  out.technique = kRecorded;

  for (const Recording::Move& m : recording.moves) {
    const int id = forDeck(m.control, mirror);
    const float value = valueForDeck(id, m.value, mirror);
    if (isFxId(id)) {
      out.events.push_back({m.beat, id, value, m.press});
    } else if (isEchoSetting(id) && !keptEchoMove(recording, id, mirror)) {
      continue;
    } else if (m.press) {
      out.events.push_back({m.beat, id, 1, true});
    } else {
      auto lane = std::find_if(out.lanes.begin(), out.lanes.end(), [id](const Lane& l) { return l.control == id; });
      if (lane == out.lanes.end()) lane = out.lanes.insert(out.lanes.end(), Lane{id, {}});
      lane->points.push_back({m.beat, value});
    }
  }

  Input present;
  present.decks[f] = from;
  for (Lane& l : out.lanes) {
    const bool own = inStripBlock(l.control, f) || inStemBlock(l.control, f) ||
                     (inButtonBlock(l.control, f) && l.control != buttonId(f, Button::kTempo));
    rebase(l, rebaseOf(l.control, f), controlValue(present, l.control));
    if (!own || l.points.empty()) continue;
    const float before = l.points.front().value;
    float after = before;
    if (l.control > stripId(f, Strip::kFader) && l.control <= stripId(f, Strip::kFilter)) after = 0;
    if (inStemBlock(l.control, f)) after = 1;
    out.restores.push_back({l.control, before, after, 8, false});
  }
  out.text = describe(kRecorded, out.length);
  return out;
}

}  // namespace solvane::automix
