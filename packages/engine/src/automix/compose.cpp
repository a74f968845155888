/*
 * Searches stem-by-stem transitions for one pair of decks. compose lists places (outgoing start
 * bar, incoming entry bar, length 8, 16 or 32), keeps those where both decks sound and the stems
 * pass stemsClean, and ranks them by placing cost. At the six cheapest places it climbs from seven
 * seed compositions through up to 40 random mutations each, moving to a trial only when it scores
 * lower. scoreComposed classifies a composition into a family, adds its costs, prunes against a
 * bound before the costly build and simulate, and grows the shared budget that stops the whole
 * search. found keeps the lowest score per composed id.
 */
#include "automix/compose.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace solvane::automix {

namespace {

constexpr int kStems = Composition::kStems;
// How many of the cheapest places are searched.
constexpr int kPlaces = 6;
// Mutation trials per seed at each place.
constexpr int kMutations = 40;
// A bound no real score reaches, used while nothing is held to beat.
constexpr double kUnbounded = 1e18;
// The body lengths tried at each start and entry, in bars.
constexpr int kLengths[] = {8, 16, 32};

enum Stem { kDrums, kBass, kMelody, kVocals };

// The xorshift generator the search draws from, so that a search is the same every time for
// the same decks and maps.
class Random {
 public:
  // Xorshift with shifts 13, 7 and 17: draw finishes a step and drops its low 11 bits.
  explicit Random(uint64_t seed) : x_(seed) {}
  uint64_t draw() {
    firstHalf();
    x_ ^= x_ << 17;
    return x_ >> 11;
  }
  // Steps once and tells whether bit 11 was set half way through the step.
  bool coin() {
    firstHalf();
    const bool up = ((x_ >> 11) & 1) != 0;
    x_ ^= x_ << 17;
    return up;
  }

 private:
  void firstHalf() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
  }
  uint64_t x_;
};

// Sign-extends through int64, so a negative value sets the high bits of the seed term.
uint64_t wide(int v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Each input is shifted by a different amount before the XOR, so different places or profile
// lengths give different draw sequences, while the same inputs give the same one.
uint64_t seedOf(const Ctx& ctx, int b, int e, int bars) {
  return (wide(ctx.outProfile.len) << 40) ^ (wide(ctx.inProfile.len) << 48) ^ (wide(e) << 16) ^ wide(bars) ^
         (wide(b) << 32) ^ 0x9E3779B97F4A7C15ull;
}

// The technique compositions are placed as: stems and tempo, nothing else.
const TechniqueT& placeTechnique() {
  // Built once, on first use, and shared by every caller.
  static const TechniqueT t = [] {
    TechniqueT p;
    p.stems = p.tempo = true;
    return p;
  }();
  return t;
}

struct Place {
  double score;
  Candidate candidate;
};

// The seeds' positions, in terms of the body length L.
enum Pos : int8_t { Z, L8, Q, H, T, L1, H2 };
// Example for a 16-bar body: L8 2, Q 4, H 8, T 12, L1 16, H2 10, and Z 0.
int8_t resolve(Pos p, int bars) {
  switch (p) {
    case L8: return static_cast<int8_t>(bars / 8);
    case Q: return static_cast<int8_t>(bars / 4);
    case H: return static_cast<int8_t>(bars / 2);
    case T: return static_cast<int8_t>(3 * bars / 4);
    case L1: return static_cast<int8_t>(bars);
    case H2: return static_cast<int8_t>(bars / 2 + 2);
    default: return 0;
  }
}

// Per stem: incoming (start, fade, full) and outgoing (duck, fade start, fade length).
struct SeedStem {
  Pos inStart;
  int8_t inFade;
  Pos inFull;
  Pos outDuck;
  Pos outStart;
  int8_t outFade;
};
// Rows are seeds 0..6; columns are drums, bass, melody, vocals. Seed 0's drums, for instance,
// enter at L/8 over 1 bar, are full by half, duck at half and leave at three quarters over 1 bar.
constexpr SeedStem kSeeds[7][kStems] = {
    {{L8, 1, H, H, T, 1}, {H, 0, H, H, H, 0}, {T, 2, L1, H, T, 1}, {T, 0, T, T, T, 0}},
    {{Q, 1, H, H, T, 1}, {H, 0, H, H, H, 0}, {Q, 2, T, H, T, 1}, {T, 0, T, T, T, 0}},
    {{H, 0, H, H, H, 2}, {H, 0, H, H, H, 0}, {H, 2, H2, H, H, 4}, {Z, 0, Z, Z, Z, 0}},
    {{Z, 1, H, H, T, 2}, {H, 0, H, H, H, 0}, {Z, 2, H, H, T, 2}, {T, 0, T, T, T, 0}},
    {{Q, 1, H, H, T, 1}, {H, 0, H, H, H, 0}, {Z, 4, H, Q, H, 2}, {T, 0, T, T, T, 0}},
    {{Q, 0, Q, Q, Q, 1}, {Q, 0, Q, Q, Q, 0}, {H, 2, T, H, T, 2}, {T, 0, T, T, T, 0}},
    {{H, 1, H, Z, Q, 2}, {H, 0, H, Q, Q, 0}, {Q, 2, H, T, T, 2}, {T, 0, T, H, H, 0}},
};

}  // namespace

// index must lie in 0..6, the rows of kSeeds. normalize then clamps positions that a short body
// pushes out of order or past its end.
Composition composeSeed(int index, int bars) {
  Composition c;
  c.bars = static_cast<int8_t>(bars);
  for (int s = 0; s < kStems; ++s) {
    const SeedStem& k = kSeeds[index][s];
    c.inStart[s] = resolve(k.inStart, bars);
    c.inFade[s] = k.inFade;
    c.inFull[s] = resolve(k.inFull, bars);
    c.outDuck[s] = resolve(k.outDuck, bars);
    c.outStart[s] = resolve(k.outStart, bars);
    c.outFade[s] = k.outFade;
  }
  normalize(c);
  return c;
}

namespace {

// Groups 0..5 follow the field order of Composition; any other group yields outFade.
int8_t& field(Composition& c, int group, int stem) {
  switch (group) {
    case 0: return c.inStart[stem];
    case 1: return c.inFade[stem];
    case 2: return c.inFull[stem];
    case 3: return c.outDuck[stem];
    case 4: return c.outStart[stem];
    default: return c.outFade[stem];
  }
}

// One random change of a composition, with the fields that moved together in `current` kept
// together.
Composition mutate(const Composition& current, Random& random) {
  Composition trial = current;
  // k picks one of 25 moves: 24 changes only the flourish bits, the rest pick stem k % 4 and field
  // group k / 4.
  const int k = static_cast<int>(static_cast<uint32_t>(random.draw()) % 25);
  const uint64_t r = random.draw();
  if (k == 24) {
    // Both flourish bits may be set here; normalize later drops echo when no outgoing stem leaves
    // after bar 0.
    trial.flourish = static_cast<uint8_t>(r & 3);
    return trial;
  }
  const int s = k % 4;
  const int group = k / 4;
  const int bars = current.bars;
  int8_t& f = field(trial, group, s);
  if (group == 1 || group == 5) {
    // Fade groups jump to a random allowed fade rather than stepping.
    f = kFades[r & 3];
  } else {
    // Positions move on a 2-bar grid in bodies of 16 bars or more. Either a fresh grid point in
    // 0..bars (for 16 bars: step 2, draw % 9, so 0..16) or a nudge of one step either way, which
    // normalize clamps back inside the body.
    const int step = bars >= 16 ? 2 : 1;
    if ((r & 1) != 0) {
      f = static_cast<int8_t>(step * static_cast<int>(static_cast<uint32_t>(random.draw()) % static_cast<uint32_t>(bars / step + 1)));
    } else {
      f = static_cast<int8_t>(f + (random.coin() ? step : -step));
    }
  }
  // Links present in the current composition survive the move: a stem whose entry and leave
  // coincided keeps them together, a full point sitting exactly at the end of its fade-in follows
  // it, and a duck at the leave point follows the leave.
  if (group == 0 || group == 4) {
    if (current.inStart[s] == current.outStart[s]) {
      if (group == 0) trial.outStart[s] = trial.inStart[s];
      if (group == 4) trial.inStart[s] = trial.outStart[s];
    }
    if (current.inFull[s] == current.inStart[s] + current.inFade[s]) {
      trial.inFull[s] = static_cast<int8_t>(trial.inStart[s] + trial.inFade[s]);
    }
    if (current.outDuck[s] == current.outStart[s]) trial.outDuck[s] = trial.outStart[s];
  }
  return trial;
}

// The incoming stem's music is there for the 4 bars from `bar`.
bool presentIn(const Ctx& ctx, int stem, int bar) { return ctx.inProfile.mean(stem, bar, 4) >= 0.3; }
// The outgoing stem's music is there around `bar`.
bool presentOut(const Ctx& ctx, int stem, int bar) { return ctx.outProfile.mean(stem, bar - 2, 4) >= 0.3; }

// The tests run in order and the first match wins: vocal handoff, acapella over, breakdown blend,
// then the timing of the present incoming stems, with bass swap as the fallback.
int classify(const Ctx& ctx, const Candidate& p, const Composition& c) {
  const Profile& po = ctx.outProfile;
  const Profile& pi = ctx.inProfile;
  const int b = p.start;
  const int e = p.entry;
  const int bars = c.bars;
  // Handoff: the outgoing vocal sounds in the bar before it leaves, the incoming vocal sounds
  // where it enters, and the two points are at most a bar apart.
  if (po.at(kVocals, b + c.outStart[kVocals] - 1) >= 0.3f && pi.at(kVocals, e + c.inStart[kVocals]) >= 0.3f &&
      std::abs(c.inStart[kVocals] - c.outStart[kVocals]) <= 1) {
    return kFamilyVocalHandoff;
  }
  bool present[kStems];
  for (int s = 0; s < kStems; ++s) present[s] = presentIn(ctx, s, e + c.inStart[s]);

  // bars + 1 stands for no present instrument, so vocals alone always pass the spacing test below.
  int firstInstrument = bars + 1;
  for (int s : {kDrums, kBass, kMelody}) {
    if (present[s]) firstInstrument = std::min(firstInstrument, static_cast<int>(c.inStart[s]));
  }
  const int vocalsIn = c.inStart[kVocals];
  const bool vocalsOverlap = vocalsIn < c.outStart[kVocals] + c.outFade[kVocals];
  // Instruments must come in at least 2 bars after the vocals, or a quarter of the body from 12
  // bars on (4 bars in a 16-bar body). An outgoing vocal still sounding over that entrance
  // disqualifies the family.
  if (present[kVocals] && firstInstrument >= vocalsIn + (bars < 12 ? 2 : bars / 4) &&
      !(vocalsOverlap && po.mean(kVocals, b + vocalsIn, 4) >= 0.3)) {
    return kFamilyAcapellaOver;
  }
  // Breakdown: for a 16-bar body, outgoing drums are gone by bar 5, bass starts leaving by bar 5,
  // and melody or vocals hold until at least bar 8.
  if (!(c.outStart[kDrums] + c.outFade[kDrums] > bars / 4 + 1 || c.outStart[kBass] > bars / 4 + 1 ||
        std::max(c.outStart[kMelody], c.outStart[kVocals]) < bars / 2)) {
    return kFamilyBreakdownBlend;
  }

  // Stems within one bar of the earliest present entrance count as early; second is the earliest
  // later entrance.
  int first = bars + 1;
  for (int s = 0; s < kStems; ++s) {
    if (present[s]) first = std::min(first, static_cast<int>(c.inStart[s]));
  }
  bool early[kStems];
  int second = bars + 1;
  for (int s = 0; s < kStems; ++s) {
    early[s] = present[s] && c.inStart[s] <= first + 1;
    if (present[s] && !early[s]) second = std::min(second, static_cast<int>(c.inStart[s]));
  }
  // A non-early stem starts at least two bars after the first, so this holds only when bars / 8
  // exceeds 2, in bodies of 24 bars or more. There, entrances two or three bars apart read as a
  // swap.
  if (second < first + (bars < 16 ? 1 : bars / 8)) return kFamilyBassSwap;
  if (early[kMelody]) return !early[kDrums] && !early[kBass] ? kFamilyMelodyFirst : kFamilyBassSwap;
  // Melody is not early here, so this counts the early stems among drums, bass and vocals.
  const int others = early[kDrums] + early[kBass] + early[kVocals];
  if (others == 1) return early[kDrums] ? kFamilyDrumsFirst : kFamilyBassSwap;
  if (early[kDrums] && early[kBass] && !early[kVocals]) return kFamilyGrooveFirst;
  return kFamilyBassSwap;
}

// Off a phrase start on a bar that is not a multiple of 4 bars after it costs.
double offPhrase(const Profile& p, int bar) {
  if (bar < 1) return 0;
  const int d = bar - p.phraseAtOrBelow(bar);
  if (d % 4 == 0) return 0;
  return d % 2 != 0 ? 4 : 2;
}

}  // namespace

bool scoreComposed(const Ctx& ctx, const Candidate& place, const Composition& c, const std::vector<int>* recent,
                   Plan& built, double& score, int& id, const std::function<double(int)>& bound, int& budget,
                   SearchStats* stats) {
  if (stats != nullptr) ++stats->composedScored;
  const Profile& po = ctx.outProfile;
  const Profile& pi = ctx.inProfile;
  const int b = place.start;
  const int e = place.entry;
  const int bars = c.bars;
  // The family sets the id, so the bound and the found slot depend on the classification.
  const int family = classify(ctx, place, c);
  // A key clash rejects only the families that layer the two vocals.
  if (ctx.keyClash && (family == kFamilyVocalHandoff || family == kFamilyAcapellaOver)) return false;
  const int flourish = c.flourish & 3;
  id = composedId(family, flourish);
  Candidate candidate{id, b, e, bars};
  // The base cost judges the place as a plain stem and tempo technique under the composed id.
  double s = placing(ctx, placeTechnique(), candidate);

  bool present[kStems];
  for (int k = 0; k < kStems; ++k) present[k] = presentIn(ctx, k, e + c.inStart[k]);
  // Phrase costs for each present incoming entrance and a later full point, and for each outgoing
  // leave with sound around it and an earlier duck.
  for (int k = 0; k < kStems; ++k) {
    if (present[k]) {
      s += offPhrase(pi, e + c.inStart[k]);
      if (c.inStart[k] + c.inFade[k] < c.inFull[k]) s += offPhrase(pi, e + c.inFull[k]);
    }
    if (presentOut(ctx, k, b + c.outStart[k])) {
      s += offPhrase(po, b + c.outStart[k]);
      if (c.outDuck[k] < c.outStart[k]) s += offPhrase(po, b + c.outDuck[k]);
    }
  }
  // Costs the bars from a stem's entrance until its incoming music first reaches 0.3. A stem that
  // never does adds nothing.
  for (int k = 0; k < kStems; ++k) {
    for (int r = c.inStart[k]; r < bars; ++r) {
      if (pi.at(k, e + r) >= 0.3f) {
        s += weight(kWLateStem) * (r - c.inStart[k]);
        break;
      }
    }
  }
  constexpr Weight kHole[kStems] = {kWHoleDrums, kWHoleBass, kWHoleMelody, kWHoleVocals};
  // A hole is a bar after an outgoing stem has gone where its music would still be heard at the
  // deck's stem volume, but the incoming stem has not entered or is below 0.1 there. Two or more
  // reject the composition.
  for (int k = 0; k < kStems; ++k) {
    const double volume = ctx.out.stemVolume[k];
    int holes = 0;
    for (int r = c.outStart[k] + c.outFade[k]; r < bars; ++r) {
      if (po.at(k, b + r) * volume * volume < 0.3) continue;
      if (r < c.inStart[k] || pi.at(k, e + r) < 0.1f) ++holes;
    }
    if (holes > 1) return false;
    s += holes * weight(kHole[k]);
  }
  // Each bar costs for every present stem entering or leaving beyond two.
  for (int x = 0; x < bars; ++x) {
    int moving = 0;
    for (int k = 0; k < kStems; ++k) {
      if (c.inStart[k] == x && present[k]) ++moving;
      if (c.outStart[k] == x && presentOut(ctx, k, b + x)) ++moving;
    }
    if (moving > 2) s += weight(kWCrowding) * (moving - 2);
  }
  if (family == kFamilyAcapellaOver) {
    const int window = bars <= 11 ? 2 : bars / 4;
    const int from = b + c.inStart[kVocals];
    // The mean is taken over the first two bars of the vocal, or a quarter of the body from 12
    // bars on.
    if (po.mean(kDrums, from, window) + po.mean(kMelody, from, window) >= 0.8) s += weight(kWAcapellaOver);
  }
  // Charged when incoming drums or melody enter before the incoming vocal and at least one of them
  // is present.
  if (family == kFamilyVocalHandoff && std::min(c.inStart[kDrums], c.inStart[kMelody]) < c.inStart[kVocals] &&
      (present[kDrums] || present[kMelody])) {
    s += weight(kWVocalHandoff);
  }
  if (flourish & Composition::kEcho) {
    int lastOut = 0;
    for (int k = 0; k < kStems; ++k) lastOut = std::max(lastOut, static_cast<int>(c.outStart[k]));
    // o is the outgoing bar just before the last outgoing stem leaves; the echo tail starts there.
    const int o = b + lastOut - 1;
    bool stem = false;
    for (int k = 0; k < kStems; ++k) stem = stem || po.at(k, o) >= 0.4f;
    if (o < 0 || o >= po.len || !stem || po.at(Profile::kEnergy, o) < 0.4f) return false;
    // An outgoing vocal echoing into an incoming vocal at the leave bar or the next one is
    // rejected when the incoming vocal has entered by then.
    if (po.at(kVocals, o) >= 0.3f &&
        (pi.at(kVocals, e + lastOut) >= 0.3f || pi.at(kVocals, e + lastOut + 1) >= 0.3f) &&
        lastOut + 1 >= c.inStart[kVocals]) {
      return false;
    }
    s += weight(kWEcho);
  }
  if (flourish & Composition::kFilter) s += weight(kWFilter);
  // Only the three newest transitions count, and only composed ones. The cost falls with age: full
  // for the newest, a half for the next, a third for the third. A matching nonzero flourish adds
  // half of that.
  if (recent != nullptr) {
    for (size_t i = 0; i < std::min<size_t>(recent->size(), 3); ++i) {
      const int before = (*recent)[i];
      if (!isComposed(before)) continue;
      const double rank = static_cast<double>(i + 1);
      if (familyOf(before) == family) s += weight(kWSameFamily) / rank;
      if (flourish != 0 && flourishOf(before) == flourish) s += weight(kWSameFamily) / 2 / rank;
    }
    // A third transition without a flourish after two such costs extra.
    if (recent->size() >= 2 && flourishOf((*recent)[0]) == 0 && flourishOf((*recent)[1]) == 0 && flourish == 0) {
      s += weight(kWSameFlourish);
    }
  }
  // At most three quarters of the body's overlap bars earn the shared-bar term.
  const int shareable = 3 * bars / 4;
  // Scored with the full shareable count in place of the still unknown overlap; unless that beats
  // bound(id), the build and simulation are skipped.
  if (s + weight(kWSharedBar) * shareable >= bound(id)) return false;

  // The budget grows before simulating, so rejected simulations still count.
  budget += bars;
  if (stats != nullptr) {
    ++stats->composedSimulated;
    stats->composedBars += bars;
  }
  const TechniqueT t = composed(c);
  build(ctx, t, candidate, built);
  int overlap = 0;
  if (!simulate(ctx, t, candidate, built, s, overlap)) return false;
  // The overlap counted by simulate is capped at the shareable bars.
  score = s + weight(kWSharedBar) * std::min(overlap, shareable);
  return true;
}

void compose(const Ctx& ctx, const Bars& bars, const std::vector<int>* recent, Found& found, SearchStats* stats) {
  // Clears every slot first, so an id the search never reaches stays unheld.
  found = Found{};
  // Room for 8 starts by 8 entries by 3 lengths.
  Place places[8 * 8 * 3];
  int count = 0;
  for (int b : bars.starts) {
    // Starts are bars of 4 beats; those already behind the present beat, with half a beat of
    // slack, are skipped.
    if (4.0 * b < ctx.nowBeat - 0.5) continue;
    for (int e : bars.entries) {
      for (int length : kLengths) {
        if (4.0 * length + 4.0 * b > ctx.lastBeat || e + length > ctx.inProfile.len) continue;
        bool outActive = false;
        bool inActive = false;
        for (int s = 0; s < kStems; ++s) {
          // The outgoing deck must sound in the first half of the body and the incoming deck in
          // the second half.
          outActive = outActive || ctx.outProfile.mean(s, b, length / 2) >= 0.4;
          inActive = inActive || ctx.inProfile.mean(s, e + length / 2, length / 2) >= 0.4;
        }
        if (!outActive || !inActive || !stemsClean(ctx, b, e, length, 0)) continue;
        const Candidate c{-1, b, e, length};
        places[count++] = {placing(ctx, placeTechnique(), c), c};
      }
    }
  }
  // Stable, so places with equal cost keep their enumeration order and the search repeats exactly.
  std::stable_sort(places, places + count, [](const Place& x, const Place& y) { return x.score < y.score; });

  int budget = 0;
  Plan built;
  const auto offer = [&](int id, double score, const Composition& c, const Candidate& place) {
    Slot& slot = found[static_cast<size_t>(id - kComposedFirst)];
    // A later equal score never replaces a held slot.
    if (!slot.held || score < slot.score) slot = {true, score, {id, place.start, place.entry, place.bars}, c};
  };
  for (int p = 0; p < std::min(count, kPlaces); ++p) {
    const Candidate& place = places[p].candidate;
    // Each place draws from its own seed, so its sequence does not depend on the places before it.
    Random random(seedOf(ctx, place.start, place.entry, place.bars));
    // The budget is checked before each seed and each mutation, so the last simulation may carry
    // the total past kComposeBudget.
    for (int k = 0; k < 7 && budget <= kComposeBudget; ++k) {
      Composition current = composeSeed(k, place.bars);
      bool valid = false;
      double currentScore = 0;
      double score = 0;
      int id = 0;
      // A seed is never pruned by a bound; only scoreComposed's own tests can reject it.
      if (scoreComposed(ctx, place, current, recent, built, score, id, [](int) { return kUnbounded; }, budget,
                        stats)) {
        valid = true;
        currentScore = score;
        offer(id, score, current, place);
      }
      for (int m = 0; m < kMutations && budget <= kComposeBudget; ++m) {
        Composition trial = mutate(current, random);
        // Normalising first lets moves that clamp back to the current composition be skipped at no
        // cost.
        normalize(trial);
        if (trial == current) continue;
        // The trial is simulated only if its lower estimate beats the larger of the held slot for
        // its id and the climb's current score. It could then improve at least one of them.
        const auto bound = [&](int which) {
          const Slot& held = found[static_cast<size_t>(which - kComposedFirst)];
          return std::max(held.held ? held.score : kUnbounded, valid ? currentScore : kUnbounded);
        };
        if (!scoreComposed(ctx, place, trial, recent, built, score, id, bound, budget, stats)) continue;
        offer(id, score, trial, place);
        // A seed that failed is replaced by the first trial that passes.
        if (!valid || score < currentScore) {
          current = trial;
          currentScore = score;
          valid = true;
        }
      }
    }
  }
}

}  // namespace solvane::automix
