// Carry: building the blob on the sender (takeCarry, with four channel echoes ringing), and
// startFrom's catch-up on the taking-over engine when the stream is 10 s past the carried
// block, for four decks of plain playback and for four key-locked decks. Reports wall time per
// call and, for the catch-up, x real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "core/engine.h"
#include "core/track.h"
#include "output/ahead.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

namespace {

using namespace solvane;

constexpr long long kTrackFrames = 48000 * 60;
constexpr long long kCatchUp = 48000 * 10;

struct Scene {
  explicit Scene(bool lock) : keyLock(lock) {
    for (int d = 0; d < kDecks; ++d) {
      Track* t = Track::create(kTrackFrames, 48000, 120 + d, 0);
      std::vector<int16_t> pcm(static_cast<size_t>(kTrackFrames) * 2);
      for (long long i = 0; i < kTrackFrames; ++i) {
        const double x = 0.3 * std::sin(2 * std::numbers::pi * 110 * (d + 1) * static_cast<double>(i) / 48000);
        pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(x * 32767);
      }
      t->append(pcm.data(), kTrackFrames);
      t->finish();
      tracks.push_back(t);
    }
  }
  ~Scene() {
    for (Track* t : tracks) t->release();
  }

  void load(Engine& e) const {
    for (int d = 0; d < kDecks; ++d) {
      e.load(d, tracks[static_cast<size_t>(d)]);
      e.setMix(1, d, 1);
      e.setMix(17, d, 1);  // the channel echoes
      if (keyLock) e.setMix(6, d, 0.06f);
    }
  }

  // Three seconds played on a virtual device, then carried.
  std::vector<unsigned char> carry(double& takeMicros) const {
    Engine engine(48000);
    VirtualDevice device({{48000, 2}});
    Outputs outputs(&engine, &device);
    outputs.configure({OutputSpec{1, 2, {{0, 0, 0}}}});
    load(engine);
    device.advance(5000);
    for (int d = 0; d < kDecks; ++d) engine.command(d, 1, 0, 1, 0);
    for (int i = 0; i < 600; ++i) device.advance(5000);
    outputs.wantCarry();
    device.advance(5000);
    const auto start = std::chrono::steady_clock::now();
    std::vector<unsigned char> blob = outputs.takeCarry();
    takeMicros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    outputs.stopAll();
    return blob;
  }

  std::vector<Track*> tracks;
  bool keyLock = false;
};

void takeCarry(benchmark::State& state) {
  const Scene scene(state.range(0) != 0);
  size_t bytes = 0;
  for (auto _ : state) {
    double micros = 0;
    bytes = scene.carry(micros).size();
    state.SetIterationTime(micros / 1e6);
  }
  state.counters["blob_bytes"] = static_cast<double>(bytes);
}

void startFromCatchUp(benchmark::State& state) {
  const Scene scene(state.range(0) != 0);
  double unused = 0;
  const std::vector<unsigned char> blob = scene.carry(unused);
  long long block = 0;
  std::memcpy(&block, blob.data() + 24, sizeof block);
  Engine engine(48000);
  Outputs outputs(&engine, nullptr);
  scene.load(engine);
  for (auto _ : state) {
    outputs.hold();
    const auto start = std::chrono::steady_clock::now();
    // The stream is heard 10 s past the carried block now: the whole 10 s is caught up.
    const long long r =
        outputs.startFrom(blob.data(), blob.size(), 0, static_cast<unsigned long long>(block * 240 + kCatchUp),
                          monotonicMicros(), 48000, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r < block * 240 + kCatchUp) state.SkipWithError("startFrom refused or fell short");
    state.SetIterationTime(seconds);
    state.counters["x_real_time"] = static_cast<double>(r - block * 240) / 48000 / seconds;
  }
}

}  // namespace

// Each with and without key lock, three calls, in wall-clock milliseconds.
void cases(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ArgName("key_lock")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(takeCarry)->Apply(cases);
BENCHMARK(startFromCatchUp)->Apply(cases);

BENCHMARK_MAIN();
