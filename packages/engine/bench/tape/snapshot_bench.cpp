// Writing and reading a start snapshot (the 2028-value array of a stored tape), on the state of
// an engine that played four decks for two seconds, one of them key-locked. Both run on JVM
// threads: the recorder writes one per kept keyframe, replay and the tape views read them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_thread_for_tests.h"
#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"
#include "tape/start_snapshot.h"

namespace {

using solvane::Engine;
using solvane::State;
using solvane::Track;

// The state after four decks played two seconds, deck 1 faster and key-locked, strips moved.
std::unique_ptr<State> playedState() {
  Engine engine(48000);
  std::vector<Track*> tracks;
  const long long frames = 48000 * 4;
  for (int d = 0; d < 4; ++d) {
    Track* t = Track::create(frames, 48000, 120 + d, 0);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (long long i = 0; i < frames; ++i) {
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] =
          static_cast<int16_t>(9000 * std::sin(0.01 * (d + 1) * static_cast<double>(i)));
    }
    t->append(pcm.data(), frames);
    t->finish();
    engine.load(d, t);
    engine.command(d, 1, 0, 1, 0);
    engine.setMix(solvane::kHigh, d, -0.1f * static_cast<float>(d));
    tracks.push_back(t);
  }
  engine.setMix(solvane::kTempo, 1, 0.04f);
  solvane::Mixer& mixer = solvane::testing::mixerOf(engine);
  std::vector<float> out(2 * 240);
  for (int b = 0; b < 400; ++b) {
    if (mixer.inputsChanged()) mixer.applyInputs(1e6 + b * 5000.0);
    mixer.renderFrames(out.data(), nullptr, 240);
  }
  auto state = std::make_unique<State>(mixer.state());
  for (solvane::Voice& v : state->voices) v.track = nullptr;  // the tracks go with the engine
  for (Track* t : tracks) t->release();
  return state;
}

void writeSnapshot(benchmark::State& st) {
  const auto state = playedState();
  for (auto _ : st) {
    std::vector<double> values = solvane::tapeStart(*state);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(writeSnapshot)->Unit(benchmark::kMicrosecond);

void readSnapshot(benchmark::State& st) {
  const std::vector<double> values = solvane::tapeStart(*playedState());
  auto target = std::make_unique<State>();
  for (auto _ : st) {
    if (!solvane::tapeStart(values, *target)) st.SkipWithError("the snapshot did not read");
    benchmark::DoNotOptimize(target.get());
  }
}
BENCHMARK(readSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
