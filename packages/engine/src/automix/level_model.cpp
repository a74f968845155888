/*
 * Estimates how loud each stem of the outgoing and incoming decks is at a beat of a plan. The
 * constructor resolves one Source per control once, and value then reads a lane, the latest event
 * or the present value. shapeOf combines fader, equaliser cuts and filter, deckGains applies stem
 * volume, and at applies the crossfader. stemLanes samples the result into a 16-step byte preview.
 */
#include "automix/level_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "automix/control_ids.h"

namespace solvane::automix {

namespace {

enum Stem { kDrums, kBass, kMelody, kVocals };

// What a filter leaves of each stem: high-pass above 0, low-pass at and below.
void filterLeaves(double f, double g[LevelModel::kStems]) {
  // A positive filter removes low stems first. At f=0.4, bass is 0, drums keep 1-0.4/0.9≈0.56, and
  // melody and vocals keep 1. Drums never fall below 0.1.
  if (f > 0) {
    g[kDrums] = std::max(0.1, 1 - f / 0.9);
    g[kBass] = std::max(0.0, 1 - f / 0.4);
    g[kMelody] = std::clamp(1 - (f - 0.4) / 0.6, 0.0, 1.0);
    g[kVocals] = std::clamp(1 - 2 * (f - 0.5), 0.0, 1.0);
  } else {
    // A negative filter removes high stems first. At f=-0.7, vocals are 0, melody is 0.125, drums
    // are 0.58 and bass is still 1. Bass falls only below -0.8, reaching 0 at -1.
    g[kDrums] = std::max(0.2, 1 + 0.6 * f);
    g[kBass] = std::clamp((f + 0.8) / 0.2 + 1, 0.0, 1.0);
    g[kMelody] = std::max(0.0, 1 + f / 0.8);
    g[kVocals] = std::max(0.0, 1 + f / 0.7);
  }
}

}  // namespace

LevelModel::LevelModel(const Plan& plan, const Deck& out, const Deck& in, int outIndex, float crossfader)
    : plan_(plan), outIndex_(outIndex) {
  crossfader_ = source(kCrossfaderId, crossfader);
  for (int d = 0; d < 2; ++d) {
    const Deck& k = d == outIndex ? out : in;
    DeckSources& s = decks_[d];
    s.fader = source(stripId(d, Strip::kFader), k.fader);
    s.low = source(stripId(d, Strip::kEqLow), k.eqLow);
    s.high = source(stripId(d, Strip::kEqHigh), k.eqHigh);
    s.filter = source(stripId(d, Strip::kFilter), k.filter);
    for (int stem = 0; stem < kStems; ++stem) s.stems[stem] = source(stemVolumeId(d, stem), k.stemVolume[stem]);
    presentFader_[d] = k.fader;
    presentFilter_[d] = k.filter;
  }
  for (int d = 0; d < 2; ++d) {
    DeckSources& s = decks_[d];
    // When nothing of a deck's fader, equaliser or filter moves in the plan, its shape is computed
    // once at beat 0 and reused by every call to at.
    s.shapeFixed = s.fader.fixed() && s.low.fixed() && s.high.fixed() && s.filter.fixed();
    if (s.shapeFixed) shapeOf(d, 0, s.shape);
  }
}

LevelModel::Source LevelModel::source(int control, float present) const {
  Source s;
  s.control = control;
  s.present = present;
  for (const Lane& l : plan_.lanes) {
    if (l.control == control && !l.points.empty()) {
      // A non-empty lane takes precedence, so events are searched only when there is none.
      s.lane = &l;
      return s;
    }
  }
  // Press events carry no level, so only value events count.
  s.events = std::any_of(plan_.events.begin(), plan_.events.end(),
                         [control](const Event& e) { return e.control == control && !e.press; });
  return s;
}

float LevelModel::value(const Source& s, double beat) const {
  if (s.lane != nullptr) return s.lane->at(beat);
  if (s.events) {
    const Event* last = nullptr;
    for (const Event& e : plan_.events) {
      // Stopping at the first later event requires plan events in beat order. The last matching
      // event at or before the beat wins.
      if (e.beat > beat) break;
      if (e.control == s.control && !e.press) last = &e;
    }
    if (last != nullptr) return last->value;
  }
  return s.present;
}

void LevelModel::shapeOf(int deck, double beat, double out[kStems]) const {
  const bool outgoing = deck == outIndex_;
  const DeckSources& s = decks_[deck];
  double faderGain = 1;
  // Only the outgoing fader counts, relative to its present level and squared: moving from 0.8 to
  // 0.4 gives 0.5² = 0.25. A present fader of 0 leaves gain 1.
  if (outgoing && presentFader_[deck] > 0) {
    const double r = value(s.fader, beat) / presentFader_[deck];
    faderGain = r * r;
  }
  // Only cuts count. Boosts are held at 0, so lo and hi lie in ≤0.
  const double lo = std::min(value(s.low, beat), 0.0f);
  const double hi = std::min(value(s.high, beat), 0.0f);
  // A full low cut (lo=-1) leaves bass 0.05 and drums 0.6. A full high cut leaves melody and
  // vocals 0.5 and drums 0.7.
  const double eq[kStems] = {(1 + 0.4 * lo) * (1 + 0.3 * hi), 1 + 0.95 * lo, 1 + 0.5 * hi, 1 + 0.5 * hi};
  double filter[kStems];
  // The incoming deck's filter is taken at its present value, not from the plan.
  filterLeaves(outgoing ? value(s.filter, beat) : presentFilter_[deck], filter);
  for (int k = 0; k < kStems; ++k) out[k] = faderGain * eq[k] * filter[k];
}

void LevelModel::deckGains(int deck, double beat, double out[kStems]) const {
  // The incoming deck counts as silent before the plan's enter beat.
  if (deck != outIndex_ && beat < plan_.enterBeat) {
    std::fill(out, out + kStems, 0.0);
    return;
  }
  const DeckSources& s = decks_[deck];
  double moving[kStems];
  if (!s.shapeFixed) shapeOf(deck, beat, moving);
  const double* shape = s.shapeFixed ? s.shape : moving;
  for (int k = 0; k < kStems; ++k) {
    const double volume = value(s.stems[k], beat);
    // Stem volume is squared, so 0.5 leaves a quarter.
    out[k] = volume * volume * shape[k];
  }
}

LevelModel::Gains LevelModel::at(double beat) const {
  Gains g{};
  deckGains(outIndex_, beat, g.outgoingOpen);
  deckGains(1 - outIndex_, beat, g.incoming);
  // The crossfader takes a deck away only once it is past the middle towards the other deck.
  const double x = std::clamp(static_cast<double>(value(crossfader_, beat)), -1.0, 1.0);
  const bool outAway = outIndex_ == 0 ? x > 0 : x < 0;
  const bool inAway = outIndex_ == 0 ? x < 0 : x > 0;
  // With the crossfader at 0.5 towards the other side, the deck taken away keeps cos(π/4)≈0.71. At
  // full throw it keeps 0.
  const double away = outAway || inAway ? std::cos(std::numbers::pi / 2 * std::abs(x)) : 1.0;
  for (int k = 0; k < kStems; ++k) {
    g.outgoing[k] = g.outgoingOpen[k] * (outAway ? away : 1.0);
    g.incoming[k] *= inAway ? away : 1.0;
  }
  return g;
}

void stemLanes(const Plan& plan, const Deck& out, const Deck& in, int outIndex, float crossfader,
               unsigned char preview[2][LevelModel::kStems][16]) {
  const LevelModel model(plan, out, in, outIndex, crossfader);
  for (int k = 0; k < 16; ++k) {
    // Sixteen samples run from beat 0 to the plan's length, both ends included, so k=15 lands on
    // plan.length.
    const LevelModel::Gains g = model.at(k * plan.length / 15);
    for (int s = 0; s < LevelModel::kStems; ++s) {
      // Written so that a NaN gain (from absurd lane values) shows as silence.
      const auto level = [](double gain) {
        const double v = 255 * gain;
        // Values at or above 255 saturate. NaN fails both comparisons and so becomes 0.
        return static_cast<unsigned char>(v >= 255 ? 255 : v > 0 ? std::lround(v) : 0);
      };
      preview[0][s][k] = level(g.outgoing[s]);
      preview[1][s][k] = level(g.incoming[s]);
    }
  }
}

}  // namespace solvane::automix
