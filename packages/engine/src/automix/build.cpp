// A technique at a place becomes a plan: anchors resolved to beats, roles to controls, value
// codes to values, the incoming deck's cue and the controls to put back.
#include <algorithm>
#include <cmath>

#include "automix/candidates.h"
#include "automix/control_ids.h"

namespace solvane::automix {

namespace {

constexpr double kBeatsPerBar = 4;
// A tempo glide smaller than this is not worth a lane.
constexpr float kGlideMin = 0.002f;

// Indexed by anchor id. Each entry is a beat position from the plan's start.
struct Anchors {
  double beat[5];
};

// Example with lead 2, bars 16 and no stems: the anchors are 0, 8, 40, 40, 72. Here body is 8, the
// half point is 8 + 32, the split is 8 bars, and the end is 8 + 64. With stems, the split follows
// `vocalEnd`.
Anchors anchorsOf(const Ctx& ctx, const TechniqueT& t, const Candidate& c) {
  const double body = t.lead * kBeatsPerBar;
  const int split = t.stems ? vocalEnd(ctx, c.start, c.bars) : c.bars / 2;
  return {{0, body, body + (c.bars / 2) * kBeatsPerBar, body + split * kBeatsPerBar, body + c.bars * kBeatsPerBar}};
}

float valueOf(const Ctx& ctx, Role role, float value) {
  if (value == kPresent) return nowOf(ctx, role);
  if (value == kOutgoingEnd) return ctx.outIndex == 0 ? -1.0f : 1.0f;
  if (value == kIncomingEnd) return ctx.outIndex == 0 ? 1.0f : -1.0f;
  if (value == kStartCrossfader) return ctx.crossfader;
  // The ducked level is capped at 0.71, but a lower present value is kept.
  if (value == kPresentDucked) return std::min(nowOf(ctx, role), 0.71f);
  return value;
}

}  // namespace

void build(const Ctx& ctx, const TechniqueT& t, const Candidate& c, Plan& plan) {
  const Anchors a = anchorsOf(ctx, t, c);
  // Example: start bar 32, lead 2, bars 16 give start beat 120 and length 72.
  plan.start = (c.start - t.lead) * kBeatsPerBar;
  plan.length = (c.bars + t.lead) * kBeatsPerBar;
  // The preroll is shortened until the cue time on the incoming track is not negative.
  int preroll = std::min(c.entry, t.preroll);
  while (preroll > 0 && msAt(ctx.in, kBeatsPerBar * (c.entry - preroll)) < 0) --preroll;
  plan.cueMs = msAt(ctx.in, kBeatsPerBar * (c.entry - preroll));
  plan.enterBeat = (t.lead - preroll) * kBeatsPerBar;
  plan.shiftKey = ctx.shiftKey;
  plan.keyShift = ctx.keyShift;
  plan.follow = c.technique == kLoopOut;
  plan.now = ctx.now;
  plan.technique = c.technique;
  plan.fromBar = c.start;
  plan.toBar = c.entry;
  plan.bars = c.bars;
  plan.composition = Composition{};

  bool drives[kRoles] = {};
  plan.lanes.resize(static_cast<size_t>(t.lanes.count));
  for (int i = 0; i < t.lanes.count; ++i) {
    const LaneT& from = t.lanes.items[i];
    Lane& lane = plan.lanes[static_cast<size_t>(i)];
    lane.control = controlOf(ctx, from.role);
    lane.points.clear();
    double previous = 0;
    for (const PointT& p : from.points) {
      // Points are clamped so their beats never decrease and stay within the plan's length.
      // `fraction` scales with the candidate's bars.
      const double beat = std::clamp(a.beat[p.anchor] + (static_cast<double>(p.fraction) * c.bars + p.bars) * kBeatsPerBar, previous,
                                     std::max(previous, plan.length));
      lane.points.push_back({beat, valueOf(ctx, from.role, p.value)});
      previous = beat;
    }
    drives[from.role] = true;
  }
  if (t.tempo && ctx.out.bpm > 0 && ctx.in.bpm > 0 && !ctx.out.tempoHold && !ctx.out.synced) {
    const double range = ctx.out.tempoRange > 0 ? ctx.out.tempoRange : 0.08;
    // Example: in 126 bpm, out 120, range 0.08 gives (1.05 - 1) / 0.08 = 0.625. An unknown range
    // falls back to 0.08, and the result is clamped to ±1.
    const auto target = static_cast<float>(std::clamp((ctx.in.bpm / ctx.out.bpm - 1) / range, -1.0, 1.0));
    if (std::abs(target - ctx.out.tempo) > kGlideMin) {
      // Over the whole transition, so that the incoming track ends at its own tempo.
      plan.lanes.push_back({controlOf(ctx, kOutTempo), {{0, ctx.out.tempo}, {a.beat[kBodyEnd], target}}});
      drives[kOutTempo] = true;
    }
  }

  plan.events.clear();
  for (const EventT& e : t.events) {
    plan.events.push_back({a.beat[e.anchor] + e.bars * kBeatsPerBar, controlOf(ctx, e.role),
                           valueOf(ctx, e.role, e.value), e.press});
    drives[e.role] = true;
  }
  // A stable sort keeps the template's order for events on the same beat.
  std::stable_sort(plan.events.begin(), plan.events.end(),
                   [](const Event& x, const Event& y) { return x.beat < y.beat; });

  plan.restores.clear();
  // Restores are made only for roles a lane or event drives. Landing uses `after` and aborting
  // uses `before`.
  const auto restore = [&](Role role, float before, float after, double glide, bool capture) {
    if (drives[role]) plan.restores.push_back({controlOf(ctx, role), before, after, glide, capture});
  };
  for (int s = 0; s < Profile::kStems; ++s) {
    const auto role = static_cast<Role>(kOutDrums + s);
    // On landing, stems go to 1. On abort, they glide back over 8 beats to their present level.
    restore(role, nowOf(ctx, role), 1, 8, false);
  }
  restore(kOutFader, ctx.out.fader, ctx.out.fader, 0, true);
  restore(kOutEchoOn, 0, 0, 0, false);
  restore(kOutEchoBeats, ctx.out.echoBeats, ctx.out.echoBeats, 0, true);
  restore(kOutEchoWet, ctx.out.echoWet, ctx.out.echoWet, 0, true);
  // An aborted tempo change glides back over 64 beats.
  restore(kOutTempo, ctx.out.tempo, ctx.out.tempo, 64, false);
  // On landing, the EQ and filter return to 0. On abort, they glide back to their present values.
  for (Role role : {kOutLow, kOutHigh, kOutFilter}) restore(role, nowOf(ctx, role), 0, 8, false);
}

}  // namespace solvane::automix
