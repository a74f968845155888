// Four decks of plain playback (no stretch) with neutral strips, rendered in 240-frame blocks
// at 48 kHz: without effects, with all twelve beat-effect units held, and with the four
// channel echoes on. Reports x real time in CPU time; the target is 400x on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_thread_for_tests.h"
#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"

namespace {

using solvane::Engine;
using solvane::Mixer;
using solvane::Track;
using solvane::testing::mixerOf;

enum class Fx { kNone, kAllUnits, kFourEchoes };

void renderFourDecks(benchmark::State& st, Fx fx) {
  constexpr int kBlock = 240;
  const long long frames = 48000 * 60;
  auto engine = std::make_unique<Engine>(48000);
  std::vector<Track*> tracks;
  for (int d = 0; d < 4; ++d) {
    Track* t = Track::create(frames, 48000, 120, 0);
    // A sine by rotation: cheap to make, so the set-up stays out of the profile.
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    const double w = 2 * 3.14159265358979 * 220.0 * (d + 1) / 48000;
    double re = 1, im = 0;
    for (long long i = 0; i < frames; ++i) {
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(0.3 * im * 32767);
      const double nre = re * std::cos(w) - im * std::sin(w);
      im = re * std::sin(w) + im * std::cos(w);
      re = nre;
    }
    t->append(pcm.data(), frames);
    t->finish();
    engine->load(d, t);
    engine->command(d, 1, 0, 1, 0);
    if (fx == Fx::kFourEchoes) engine->setMix(solvane::kFxOn, d, 1);  // kind 7: the channel echo
    tracks.push_back(t);
  }
  if (fx == Fx::kAllUnits) {
    for (int kind = 0; kind < 12; ++kind) engine->command(0, 14, kind, 1, 0);
  }
  Mixer& mixer = mixerOf(*engine);
  mixer.applyInputs(1e6);
  std::vector<float> main(2 * kBlock), cue(2 * kBlock);
  long long rendered = 0;
  for (auto _ : st) {
    if (mixer.state().voices[0].position > static_cast<double>(frames - 48000)) {
      for (int d = 0; d < 4; ++d) mixer.state().voices[d].position = 0;
    }
    mixer.renderFrames(main.data(), cue.data(), kBlock);
    benchmark::DoNotOptimize(main.data());
    rendered += kBlock;
  }
  st.counters["x_real_time"] = benchmark::Counter(static_cast<double>(rendered) / 48000, benchmark::Counter::kIsRate);
  engine.reset();
  for (Track* t : tracks) t->release();
}
BENCHMARK_CAPTURE(renderFourDecks, plain, Fx::kNone)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderFourDecks, allUnits, Fx::kAllUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderFourDecks, fourEchoes, Fx::kFourEchoes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
