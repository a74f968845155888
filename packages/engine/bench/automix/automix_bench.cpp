// The automix's step as the application's UI loop calls it (every 20 ms): while a plain
// transition runs (lanes written, beats counted), while one is planned and counting down (the
// plain plan and its option preview made afresh every step), and planning alone. A step must
// stay far below a millisecond; the time per iteration is the time per step.
//
// Planning from track maps runs in the UI loop when a next track appears: for two 400-bar maps
// with stems it must stay under 10 ms. The counters say how many candidates were placed and
// simulated, and how many compositions were scored and simulated (with their body bars).
#include <benchmark/benchmark.h>

#include <string>

#include "automix/mapped_plan.h"
#include "automix/plan.h"
#include "desk.h"
#include "track_maps.h"

namespace {

using solvane::automix::Status;
using solvane::automix::testing::Desk;

// Two 100-beat tracks at 120 bpm: the transition is planned from the first steps, runs from
// beat 32 for 64 beats (1600 steps of 20 ms).
Desk pair() {
  Desk d;
  d.load(0, 1, 120, 100);
  d.load(1, 2, 120, 100);
  d.automix.enable(true);
  return d;
}

// Steps from a saved point again whenever the desk leaves `state`.
void stepIn(benchmark::State& st, int state) {
  Desk start = pair();
  if (!start.stepUntil(state)) st.SkipWithError("state not reached");
  Desk d = start;
  for (auto _ : st) {
    d.step();
    if (d.automix.status().state != state) {
      st.PauseTiming();
      d = start;
      st.ResumeTiming();
    }
  }
}

void StepDuringTransition(benchmark::State& st) { stepIn(st, Status::kMixing); }
void StepWhilePlanned(benchmark::State& st) { stepIn(st, Status::kPlanned); }

void PlanPlainTransition(benchmark::State& st) {
  const Desk d = pair();
  double beat = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(solvane::automix::plan(d.in.decks[0], d.in.decks[1], 0, beat, false, -1));
    beat = beat < 90 ? beat + 0.04 : 0;
  }
}

using solvane::automix::kAllTechniqueBits;
using solvane::automix::kComposedBit;
using solvane::automix::testing::MapText;

// 400 bars: four rounds of verse, chorus, breakdown and drop between an intro and an outro.
const std::string k400 = [] {
  std::string s = "8 D--- .4 k1";
  for (int i = 0; i < 4; ++i) s += " | 32 DBM- .7 k2 | 32 DBMV .85 k2 | 16 --Mv .35 k4 | 16 DBMV .9 k3";
  return s + " | 8 D--- .4 k5";
}();
const std::string k64 = "8 D--- .4 k1 | 16 DBM- .7 k2 | 16 DBMV .85 k2 | 16 DBMV .9 k3 | 8 D--- .4 k5";
// The most work found: every stem everywhere, and a phrase at every incoming bar.
const std::string kAlike = "400 DBMV .8";
const std::string kAlikePhrases = "400 DBMV .8 p1";

// Plans for a pair of tracks with the techniques of `mask`.
void planPair(benchmark::State& st, const std::string& outText, const std::string& inText, unsigned mask) {
  const MapText out(outText);
  const MapText in(inText);
  const auto deckOut = out.deck(1, 124);
  const auto deckIn = in.deck(2, 126);
  const auto mapOut = out.map(1, 124);
  const auto mapIn = in.map(2, 126);
  solvane::automix::SearchStats stats;
  for (auto _ : st) {
    stats = {};
    solvane::automix::Plan p;
    solvane::automix::Option options[4];
    int count = 0;
    benchmark::DoNotOptimize(solvane::automix::planMapped(deckOut, deckIn, mapOut, mapIn, 0, 0, false, -1, mask, p,
                                                           options, &count, -1, nullptr, &stats));
  }
  st.counters["bars"] = out.bars();
  st.counters["placed"] = stats.placed;
  st.counters["simulated"] = stats.simulated;
  st.counters["composed"] = stats.composedScored;
  st.counters["composedSimulated"] = stats.composedSimulated;
  st.counters["composedBars"] = stats.composedBars;
}

void PlanMapped400Bars(benchmark::State& st) { planPair(st, k400, k400, kAllTechniqueBits); }
void PlanMapped400BarsTableOnly(benchmark::State& st) { planPair(st, k400, k400, kAllTechniqueBits & ~kComposedBit); }
void PlanMapped400BarsMostWork(benchmark::State& st) { planPair(st, kAlike, kAlikePhrases, kAllTechniqueBits); }
void PlanMapped64Bars(benchmark::State& st) { planPair(st, k64, k64, kAllTechniqueBits); }

BENCHMARK(PlanMapped400Bars)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanMapped400BarsTableOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanMapped400BarsMostWork)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanMapped64Bars)->Unit(benchmark::kMillisecond);
BENCHMARK(StepDuringTransition);
BENCHMARK(StepWhilePlanned);
BENCHMARK(PlanPlainTransition);

}  // namespace

BENCHMARK_MAIN();
