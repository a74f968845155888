// The tape recorder's step, every quarter second of an engine playing two decks on the virtual
// device, while idle and while a transition is being captured; and the cut of a ten-second
// tape. Rendering between steps is not timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"
#include "output/outputs.h"
#include "output/virtual_device.h"
#include "tape/tape_recorder.h"

namespace {

using solvane::Engine;
using solvane::Outputs;
using solvane::OutputSpec;
using solvane::Tape;
using solvane::TapeRecorder;
using solvane::Track;
using solvane::VirtualDevice;

// 250000 units make the quarter second the name gives, matching the 12000 frames that play counts
// per step at 48000 Hz.
constexpr double kQuarterSecond = 250000;

// Two decks looping four beats of a sine; deck 1 heard only when `both`.
struct Mixing {
  // Deck 1 stays silent for the first ten seconds, so the recorder has a history before the fader
  // rise that `both` adds.
  explicit Mixing(bool both) {
    std::vector<OutputSpec> specs(1);
    specs[0].device = 1;
    specs[0].pairs = {OutputSpec::Pair{0, 0, 0}};
    outputs.configure(specs);
    const long long frames = 48000 * 4;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] =
          static_cast<int16_t>(6000 * std::sin(0.05 * static_cast<double>(i)));
    }
    for (int d = 0; d < 2; ++d) {
      tracks[d] = Track::create(frames, 48000, 120, 0);
      tracks[d]->append(pcm.data(), frames);
      tracks[d]->finish();
      engine.load(d, tracks[d]);
      engine.command(d, 1, 0, 1, 0);
      engine.command(d, 9, 256, 0, 0);
    }
    engine.setMix(solvane::kFader, 1, 0);
    play(48000 * 10);
    if (both) {
      engine.setMix(solvane::kFader, 1, 0.8f);
      play(48000 * 2);
    }
  }
  // Outputs are stopped before the tracks are released.
  ~Mixing() {
    outputs.stopAll();
    for (Track* t : tracks) t->release();
  }

  // Plays and steps every quarter second.
  void play(long long frames) {
    // 480000 frames take 40 steps, each advancing the device before the recorder looks.
    for (long long f = 0; f < frames; f += 12000) {
      quarter();
      recorder.step(false);
    }
  }
  void quarter() { device.advance(kQuarterSecond); }

  // Members are declared in this order because outputs needs the engine and the device, and the
  // recorder needs the engine.
  Engine engine{48000};
  VirtualDevice device{{{48000, 2}}};
  Outputs outputs{&engine, &device};
  TapeRecorder recorder{engine};
  Track* tracks[2] = {};
};

void step(benchmark::State& st) {
  Mixing mixing(st.range(0) != 0);
  // The capturing argument expects the recorder to be capturing only after the fader rise.
  if (mixing.recorder.capturing != (st.range(0) != 0)) st.SkipWithError("not in the wanted state");
  for (auto _ : st) {
    // Advancing the device renders audio, so only the recorder's step is timed.
    st.PauseTiming();
    mixing.quarter();
    st.ResumeTiming();
    mixing.recorder.step(false);
  }
  st.counters["keys"] = static_cast<double>(mixing.recorder.keys.size());
  st.counters["snapshotValues"] = static_cast<double>(mixing.recorder.keptNumbers());
}
BENCHMARK(step)->ArgName("capturing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(400);

// Eight more seconds bring the run to twenty, long enough for the ten-second tape cut.
void finish(benchmark::State& st) {
  Mixing mixing(true);
  mixing.play(48000 * 8);
  TapeRecorder& r = mixing.recorder;
  const int64_t end = mixing.engine.heardFrame();
  Tape tape;
  for (auto _ : st) {
    // These fields are set again on every iteration, so each finish starts from the same capture
    // state, whatever the previous take left.
    r.capturing = true;
    r.toDeck = 1;
    r.toSince = end;
    r.finish(end);
    st.PauseTiming();
    if (!r.take(tape)) st.SkipWithError("no tape");
    st.ResumeTiming();
  }
  st.counters["ops"] = static_cast<double>(tape.ops.size());
  st.counters["seconds"] = static_cast<double>(tape.length) / 48000;
}
BENCHMARK(finish)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
