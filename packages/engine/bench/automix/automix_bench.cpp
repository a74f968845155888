// The automix's step as the application's UI loop calls it (every 20 ms): while a plain
// transition runs (lanes written, beats counted), while one is planned and counting down (the
// plain plan and its option preview made afresh every step), and planning alone. A step must
// stay far below a millisecond; the time per iteration is the time per step.
#include <benchmark/benchmark.h>

#include "automix/plan.h"
#include "desk.h"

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

BENCHMARK(StepDuringTransition);
BENCHMARK(StepWhilePlanned);
BENCHMARK(PlanPlainTransition);

}  // namespace

BENCHMARK_MAIN();
