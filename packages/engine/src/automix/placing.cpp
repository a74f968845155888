// Where a technique fits: the controls its roles drive, the vocal split, the stems'
// reliability and the placing score.
#include <algorithm>
#include <cmath>

#include "automix/candidates.h"
#include "automix/control_ids.h"

namespace solvane::automix {

// Stem roles form two runs: kOutDrums up to kInDrums for the outgoing deck, and kInDrums up to
// kRoleCrossfader for the incoming one. The offset within a run is the stem index. Roles with no
// control return 0.
int controlOf(const Ctx& ctx, Role role) {
  const int f = ctx.outIndex;
  const int t = ctx.inIndex;
  if (role >= kOutDrums && role < kInDrums) return stemVolumeId(f, role - kOutDrums);
  if (role >= kInDrums && role < kRoleCrossfader) return stemVolumeId(t, role - kInDrums);
  switch (role) {
    case kRoleCrossfader: return kCrossfaderId;
    case kOutLow: return stripId(f, Strip::kEqLow);
    case kInLow: return stripId(t, Strip::kEqLow);
    case kOutHigh: return stripId(f, Strip::kEqHigh);
    case kInHigh: return stripId(t, Strip::kEqHigh);
    case kOutFilter: return stripId(f, Strip::kFilter);
    case kOutFader: return stripId(f, Strip::kFader);
    case kOutEchoOn: return echoId(f, Echo::kOn);
    case kOutEchoBeats: return echoId(f, Echo::kBeats);
    case kOutEchoWet: return echoId(f, Echo::kWet);
    case kOutLoop1: return padId(f, 32);
    case kOutLoop2: return padId(f, 33);
    case kOutLoop4: return padId(f, 34);
    case kOutTempo: return buttonId(f, Button::kTempo);
    default: return 0;
  }
}

// Reads the present value of the control that controlOf names, using the same role runs. Roles not
// listed here, such as the loop roles, read 0.
float nowOf(const Ctx& ctx, Role role) {
  if (role >= kOutDrums && role < kInDrums) return ctx.out.stemVolume[role - kOutDrums];
  if (role >= kInDrums && role < kRoleCrossfader) return ctx.in.stemVolume[role - kInDrums];
  switch (role) {
    case kRoleCrossfader: return ctx.crossfader;
    case kOutLow: return ctx.out.eqLow;
    case kInLow: return ctx.in.eqLow;
    case kOutHigh: return ctx.out.eqHigh;
    case kInHigh: return ctx.in.eqHigh;
    case kOutFilter: return ctx.out.filter;
    case kOutFader: return ctx.out.fader;
    case kOutEchoOn: return ctx.out.echoOn;
    case kOutEchoBeats: return ctx.out.echoBeats;
    case kOutEchoWet: return ctx.out.echoWet;
    case kOutTempo: return ctx.out.tempo;
    default: return 0;
  }
}

// Returns a bar offset from `start`, searched between half and three quarters of `bars`. With bars
// 16 the search covers offsets 8 to 12, and the first of these whose vocals are below 0.15 wins.
int vocalEnd(const Ctx& ctx, int start, int bars) {
  const Profile& p = ctx.outProfile;
  const int middle = bars / 2;
  const int late = 3 * bars / 4;
  if (late < middle) return late;
  int v = middle;
  while (v <= late && p.at(Profile::kVocals, start + v) >= 0.15f) ++v;
  if (v <= late) return v;
  // The vocals go on past three quarters: end where a phrase starts, after a quieter bar if
  // there is one.
  for (int x = middle; x <= late; ++x) {
    // Prefer a phrase start that follows a bar with vocals below 0.3, then any phrase start, and
    // otherwise the three-quarter bar.
    if (p.marked(start + x) && p.at(Profile::kVocals, start + x - 1) < 0.3f) return x;
  }
  for (int x = middle; x <= late; ++x) {
    if (p.marked(start + x)) return x;
  }
  return late;
}

namespace {

// Each stem is checked in chunks of 8 bars, counting only bars where the stem reaches 0.3. A chunk
// fails when it has more than two audible bars and at least a third of them are unreliable. So 6
// audible with 2 unreliable fails, while 2 audible with both unreliable passes.
bool cleanOn(const Profile& p, int from, int bars) {
  constexpr int kChunk = 8;
  for (int s = 0; s < Profile::kStems; ++s) {
    for (int chunk = 0; chunk < bars; chunk += kChunk) {
      int audible = 0;
      int unreliable = 0;
      for (int bar = from + chunk; bar < from + std::min(chunk + kChunk, bars); ++bar) {
        if (p.at(s, bar) < 0.3f) continue;
        ++audible;
        if (p.unreliableAt(s, bar)) ++unreliable;
      }
      if (audible > 2 && 3 * unreliable >= audible) return false;
    }
  }
  return true;
}

// A section of this kind begins at the bar.
bool begins(const Profile& p, int bar, int kind) { return p.kindAt(bar) == kind && p.kindAt(bar - 1) != kind; }

}  // namespace

// Both tracks are checked over the lead bars before the transition plus its bars.
bool stemsClean(const Ctx& ctx, int start, int entry, int bars, int lead) {
  return cleanOn(ctx.outProfile, start - lead, lead + bars) && cleanOn(ctx.inProfile, entry - lead, lead + bars);
}

double placing(const Ctx& ctx, const TechniqueT& t, const Candidate& c) {
  const Profile& po = ctx.outProfile;
  const Profile& pi = ctx.inProfile;
  const int b = c.start;
  const int e = c.entry;
  const int bars = c.bars;
  double score = 0;
  if (t.phrased) {
    if (!po.marked(b + bars / 2)) score += weight(kWOffPhrase);
    if (!pi.marked(e + bars / 2)) score += weight(kWOffPhrase);
  }
  // The outgoing bar the transition leaves on. Tempo techniques run through all their bars, and
  // loop-out leaves lead minus one bars before the start (start 64 with lead 4 gives 61).
  const int last = t.tempo ? b + bars : c.technique == kLoopOut ? b - t.lead + 1 : b;
  score += weight(kWOutgoingLeft) * std::max(0, po.len - last - 2) + weight(kWLateEntry) * e + t.cost;
  // Applies when more than a quarter of the outgoing track remains, or when the entry lies past
  // the incoming track's first quarter.
  if (po.len / 4.0 < po.len - last || e > pi.len / 4.0) score += weight(kWFarFromEdges);
  for (int x = b + 1; x < last; ++x) {
    if (begins(po, x, 3)) score += weight(kWBuildUp);
  }

  // Outgoing energy over the two bars just before the lead, compared with the incoming energy over
  // up to 8 bars. A drop of more than 0.1 counts: 0.8 before and 0.5 after weighs 0.2.
  double before = po.mean(Profile::kEnergy, b - t.lead - 2, 2);
  if (t.tempo) before = std::max(before, po.mean(Profile::kEnergy, b - t.lead, t.lead + bars / 2));
  const int after = t.tempo ? e + bars : e;
  // When `after` is at or past the incoming end, count is not positive and the energy reads 0.
  const int count = std::min(8, pi.len - after);
  const double next = count > 0 ? pi.mean(Profile::kEnergy, after, count) : 0;
  const double drop = before - next - 0.1;
  if (drop > 0) score += weight(kWEnergyDrop) * drop;

  const int kind = po.kindAt(b);
  if (kind == 4 || kind == 5) score += weight(kWOutgoingBreak);
  // An entry is good at bar 0, at the start of a kind-1 section, or right after a kind-4 section
  // ends. A drums-only entry also counts, unless an earlier drums-only bar is recorded in the
  // context.
  const bool goodEntry = e == 0 || begins(pi, e, 1) || (pi.kindAt(e - 1) == 4 && pi.kindAt(e) != 4);
  const bool firstDrums = drumsOnly(pi, e) && !(ctx.firstDrumsOnly >= 0 && ctx.firstDrumsOnly < e);
  if (goodEntry || firstDrums) score += weight(kWGoodEntry);
  // The term is 0 at 16 bars, 1 at 8 or 32 bars, and 2 at 64 bars.
  if (t.tempo) score += weight(kWLength) * std::abs(std::log2(bars / 16.0));
  return score;
}

}  // namespace solvane::automix
