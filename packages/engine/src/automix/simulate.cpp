// What a plan would sound like, bar by bar, judged from the two profiles and the level model.
#include <algorithm>
#include <array>
#include <cmath>

#include "automix/candidates.h"
#include "automix/level_model.h"

namespace solvane::automix {

namespace {

// A plan longer than 70 bars (280 beats) is rejected before the loop, which also keeps the per-bar
// vocal arrays in range.
constexpr int kMostBars = 70;
constexpr int kStems = Profile::kStems;

// How much a stem mix carries the music.
double energy(const double level[kStems]) { return 0.35 * level[0] + 0.3 * level[1] + 0.2 * level[2] + 0.15 * level[3]; }

// Levels of one bar: the profile's curves at the decks' bars times the mean gain of two moments.
struct Bar {
  // Every field is the mean of the two sampled moments in the bar, built up half at a time from
  // zero.
  double out[kStems];
  double in[kStems];
  // outOpen and outOpenGain use the outgoing gain as if the crossfader did not cut it. The hole
  // and drop checks use these so that a crossfader move is not read as a stem vanishing.
  double outOpen[kStems];  // outgoing, the crossfader left out
  double outGain[kStems];
  double outOpenGain[kStems];
  double inGain[kStems];
};

}  // namespace

// Returns false to reject the plan outright, leaving score and overlapBars untouched. Otherwise it
// adds its penalties to score, without resetting it, and reports the overlap bars.
bool simulate(const Ctx& ctx, const TechniqueT& t, const Candidate& c, const Plan& plan, double& score,
              int& overlapBars) {
  // Partial bars round up: a 30-beat plan is simulated as 8 bars.
  const int n = static_cast<int>(std::ceil(plan.length / 4));
  if (n > kMostBars) return false;
  const Profile& po = ctx.outProfile;
  const Profile& pi = ctx.inProfile;
  const LevelModel model(plan, ctx.out, ctx.in, ctx.outIndex, ctx.crossfader);
  // Only tempo-matched blends, not exits, get the hole and level-drop checks.
  const bool blend = t.tempo && !t.exit;
  const int first = c.start - t.lead;
  // A plan that follows its loop stays on its first bar through the lead.
  const auto outBar = [&](int g) {
    // With follow, the lead bars all sit on the loop's first bar. Example: first 20, lead 4 gives
    // bars 20, 20, 20, 20, 21, 22 and so on; without follow, g 4 is bar 24. A negative g, as at
    // the vocal check's first boundary, maps to first - 1.
    if (g < 0 || !plan.follow) return first + g;
    return g < t.lead ? first : first + 1 + g - t.lead;
  };
  // The incoming deck reaches c.entry once the lead is over, at g == t.lead.
  const auto inBar = [&](int g) { return c.entry - t.lead + g; };

  // The gains half a beat into the plan decide which outgoing stems count as sounding for the hole
  // check.
  const LevelModel::Gains opening = model.at(0.5);
  std::array<double, kMostBars> outVocals{};
  std::array<double, kMostBars> inVocals{};
  Bar previous{};
  int drumsClash = 0;
  int keyClashBars = 0;
  int holes[kStems] = {};
  int overlap = 0;
  double added = 0;
  for (int g = 0; g < n; ++g) {
    const int ob = outBar(g);
    const int ib = inBar(g);
    double outCurves[kStems];
    double inCurves[kStems];
    for (int s = 0; s < kStems; ++s) {
      outCurves[s] = po.at(s, ob);
      inCurves[s] = pi.at(s, ib);
    }
    Bar bar{};
    // Each bar is sampled at beats 1.5 and 3.5, and each sample adds half to the bar.
    for (double beat : {4.0 * g + 1.5, 4.0 * g + 3.5}) {
      const LevelModel::Gains gains = model.at(beat);
      double out[kStems];
      double in[kStems];
      for (int s = 0; s < kStems; ++s) {
        out[s] = outCurves[s] * gains.outgoing[s];
        in[s] = inCurves[s] * gains.incoming[s];
        bar.out[s] += out[s] / 2;
        bar.in[s] += in[s] / 2;
        bar.outOpen[s] += outCurves[s] * gains.outgoingOpen[s] / 2;
        bar.outGain[s] += gains.outgoing[s] / 2;
        bar.outOpenGain[s] += gains.outgoingOpen[s] / 2;
        bar.inGain[s] += gains.incoming[s] / 2;
      }
      // These clashes are tested at each moment, not on the bar's mean, so one bad moment rejects
      // the plan.
      if (out[Profile::kVocals] > 0.2 && in[Profile::kVocals] > 0.2) return false;
      if (out[Profile::kBass] > 0.6 && in[Profile::kBass] > 0.6) return false;
    }
    outVocals[static_cast<size_t>(g)] = bar.outGain[Profile::kVocals];
    inVocals[static_cast<size_t>(g)] = bar.inGain[Profile::kVocals];

    // The count is reset by any bar without a drum clash, so only three clashing bars in a row
    // reject the plan.
    drumsClash = bar.out[Profile::kDrums] > 0.6 && bar.in[Profile::kDrums] > 0.6 ? drumsClash + 1 : 0;
    if (drumsClash >= 3) return false;

    if (blend) {
      for (int s = 0; s < kStems; ++s) {
        const bool sounded = outCurves[s] * opening.outgoing[s] >= 0.3;
        // Holes are counted per stem over the whole plan, not in a row. A second bar where a stem
        // that sounded at the opening is under 0.1 on both decks rejects the plan.
        if (sounded && bar.outOpen[s] < 0.1 && bar.in[s] < 0.1 && ++holes[s] >= 2) return false;
      }
    }

    if (ctx.keyClash) {
      // The clash is the weaker deck's stronger tonal stem. Example: incoming vocals 0.5 and
      // melody 0.2, outgoing 0.4 and 0.6, give min(0.5, 0.6) = 0.5. A third bar above 0.3, not
      // necessarily in a row, rejects the plan.
      const double clash = std::min(std::max(bar.in[Profile::kVocals], bar.in[Profile::kMelody]),
                                    std::max(bar.out[Profile::kVocals], bar.out[Profile::kMelody]));
      if (clash > 0.3 && ++keyClashBars >= 3) return false;
      added += weight(kWKeyClash) * clash;
    }

    double shared = 0;
    double outSum = 0;
    double inSum = 0;
    double heard[kStems];
    for (int s = 0; s < kStems; ++s) {
      shared += std::min(bar.out[s], bar.in[s]);
      outSum += bar.out[s];
      inSum += bar.in[s];
      heard[s] = bar.out[s] + bar.in[s];
    }
    added += weight(kWOverlap) * shared;
    // A bar counts as overlapping when each deck's stems sum above 0.25. This count is returned
    // and also scales the slow-blend penalty.
    if (outSum > 0.25 && inSum > 0.25) ++overlap;

    // From the second bar, except on a marked outgoing bar, a fall in gain times curve of more
    // than 0.3 in one bar costs by the excess, per stem.
    if (blend && g >= 1 && !po.marked(ob)) {
      constexpr Weight kDrop[kStems] = {kWDropDrums, kWDropBass, kWDropMelody, kWDropVocals};
      for (int s = 0; s < kStems; ++s) {
        const double drop = (previous.outOpenGain[s] - bar.outOpenGain[s]) * outCurves[s] +
                            (previous.inGain[s] - bar.inGain[s]) * inCurves[s];
        if (drop > 0.3) added += (drop - 0.3) * weight(kDrop[s]);
      }
    }

    const double lo = energy(outCurves);
    const double mi = energy(inCurves);
    // Progress through the body is 0 through the lead and clamped to 1. Example: lead 1, c.bars 8,
    // g 3 gives (3 - 1 + 0.5) / 8 = 0.3125.
    const double p = std::clamp((g - t.lead + 0.5) / c.bars, 0.0, 1.0);
    const double expected = lo + p * (mi - lo);
    const double k = energy(heard);
    // The penalty grows from nothing at half the expected energy to the full weight at silence.
    // Example: expected 0.6, heard 0.15 gives (1 - 0.5) = half the weight.
    if (expected > 0.15 && k < expected / 2) added += (1 - k / (expected / 2)) * weight(kWTooQuiet);
    const double loudest = std::max(lo, mi);
    // The cap is 1.5 times the louder track's energy, but a flat 0.3 when both tracks are below
    // 0.2.
    const double cap = loudest < 0.2 ? 0.3 : loudest * 1.5;
    if (k > cap) added += (k / cap - 1) * weight(kWTooLoud);
    previous = bar;
  }

  // A vocal phrase must not be cut off or broken into.
  for (int g = 0; g <= n; ++g) {
    const double before = g > 0 ? outVocals[static_cast<size_t>(g - 1)] : 1;
    const double after = g < n ? outVocals[static_cast<size_t>(g)] : 0;
    // The outgoing gain falling from at least 0.4 to at most 0.15 while the profile sings on both
    // sides cuts a phrase. The second test is the incoming deck rising into a phrase already under
    // way.
    if (before >= 0.4 && after <= 0.15 && po.at(Profile::kVocals, outBar(g - 1)) > 0.3f &&
        po.at(Profile::kVocals, outBar(g)) > 0.3f && !po.marked(outBar(g))) {
      return false;
    }
    const double quiet = g > 0 ? inVocals[static_cast<size_t>(g - 1)] : 0;
    const double loud = g < n ? inVocals[static_cast<size_t>(g)] : 1;
    if (quiet <= 0.15 && loud >= 0.4 && pi.at(Profile::kVocals, inBar(g - 1)) > 0.3f &&
        pi.at(Profile::kVocals, inBar(g)) > 0.3f && !pi.marked(inBar(g))) {
      return false;
    }
  }
  // Only tempo differences beyond 3 cost anything, once per overlap bar. Example: a difference of
  // 5 and 6 overlap bars add 6 × 2 × 0.5 = 6.
  added += overlap * std::max(0.0, (ctx.tempoDiff - 3) * weight(kWSlowBlend));
  score += added;
  overlapBars = overlap;
  return true;
}

}  // namespace solvane::automix
