// Four decks of plain playback (no stretch) with neutral strips, rendered in 240-frame blocks
// at 48 kHz: without effects, with all twelve beat-effect units held, and with the four
// channel echoes on, and with a tape replaying on two of them (a fader and an equaliser move
// every 25 ms, which cuts spans there). Reports x real time in CPU time; the target is 400x on
// one core, and a replay may cost at most 5 %.
// Then plain playback with a fader moving every tenth block, without and with the control log
// (a keyframe every 24000 frames, a consumer draining both rings on another thread, as a tape
// recorder does): logging may cost at most 3 %, and the worst block with a keyframe must stay
// below 0.25 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "audio_thread_for_tests.h"
#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"
#include "hand_tape.h"
#include "tape/tape_script.h"

namespace {

using solvane::Engine;
using solvane::Mixer;
using solvane::Track;
using solvane::testing::mixerOf;

enum class Fx { kNone, kAllUnits, kFourEchoes, kTape };

constexpr int kBlock = 240;

// Four decks of a minute of sine each, playing.
std::vector<Track*> fourPlayingDecks(Engine& engine, long long frames, Fx fx) {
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
    engine.load(d, t);
    engine.command(d, 1, 0, 1, 0);
    if (fx == Fx::kFourEchoes) engine.setMix(solvane::kFxOn, d, 1);  // kind 7: the channel echo
    tracks.push_back(t);
  }
  if (fx == Fx::kAllUnits) {
    for (int kind = 0; kind < 12; ++kind) engine.command(0, 14, kind, 1, 0);
  }
  return tracks;
}

void renderFourDecks(benchmark::State& st, Fx fx) {
  const long long frames = 48000 * 60;
  auto engine = std::make_unique<Engine>(48000);
  const std::vector<Track*> tracks = fourPlayingDecks(*engine, frames, fx);
  if (fx == Fx::kTape) {
    std::vector<solvane::Logged> ops;
    for (int64_t f = 1200; f < 48000LL * 300; f += 1200) {
      // Never silent: a strip at zero gain would save work a plain run does.
      const auto move = 0.5f + static_cast<float>(f / 1200 % 10) * 0.05f;
      ops.push_back(solvane::testing::tapeControl(f, solvane::controlIndex(solvane::kFader, 1), move));
      ops.push_back(solvane::testing::tapeControl(f, solvane::controlIndex(solvane::kMid, 0), -move));
    }
    engine->playTape(solvane::liveTape(solvane::testing::handTape(ops, 4800, 48000LL * 300), 0, 1, -1));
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
  if (fx == Fx::kTape) st.counters["operations_run"] = mixer.state().opIndex;
  engine.reset();
  for (Track* t : tracks) t->release();
}
BENCHMARK_CAPTURE(renderFourDecks, plain, Fx::kNone)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderFourDecks, tapeReplay, Fx::kTape)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderFourDecks, allUnits, Fx::kAllUnits)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderFourDecks, fourEchoes, Fx::kFourEchoes)->Unit(benchmark::kMicrosecond);

// CPU time of this thread: a block's cost without the time the machine gave to others.
double threadMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// What a tape recorder does on its own thread: drains both rings every few milliseconds.
class Consumer {
 public:
  explicit Consumer(Engine& engine) : engine_(engine), thread_([this] { run(); }) {}
  ~Consumer() {
    stop_.store(true);
    thread_.join();
  }
  long long keyframes() const { return keyframes_.load(); }

 private:
  void run() {
    auto key = std::make_unique<solvane::Keyframe>();
    solvane::Logged record;
    bool lost = false;
    while (!stop_.load()) {
      while (engine_.takeLogged(record, lost)) {
      }
      while (engine_.takeKeyframe(*key, lost)) keyframes_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  Engine& engine_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> keyframes_{0};
  std::thread thread_;
};

void renderLogged(benchmark::State& st, bool logging) {
  const long long frames = 48000 * 60;
  auto engine = std::make_unique<Engine>(48000);
  engine->logTo(logging);
  const std::vector<Track*> tracks = fourPlayingDecks(*engine, frames, Fx::kNone);
  Mixer& mixer = mixerOf(*engine);
  mixer.applyInputs(1e6);
  std::vector<float> main(2 * kBlock), cue(2 * kBlock);
  long long rendered = 0;
  long long blocks = 0;
  double worst = 0;
  double worstKeyframe = 0;
  {
    const Consumer consumer(*engine);
    for (auto _ : st) {
      if (mixer.state().voices[0].position > static_cast<double>(frames - 48000)) {
        for (int d = 0; d < 4; ++d) mixer.state().voices[d].position = 0;
      }
      if (++blocks % 10 == 0) {
        engine->setMix(solvane::kFader, static_cast<int>(blocks / 10 % 4), blocks % 20 == 0 ? 0.7f : 0.8f);
      }
      const double start = threadMicros();
      const bool keyframe = mixer.state().clock % solvane::ControlLog::kKeyframeFrames == 0;
      if (mixer.inputsChanged()) mixer.applyInputs(1e6 + static_cast<double>(rendered) * 1e6 / 48000);
      mixer.renderFrames(main.data(), cue.data(), kBlock);
      const double spent = threadMicros() - start;
      benchmark::DoNotOptimize(main.data());
      worst = std::max(worst, spent);
      if (keyframe) worstKeyframe = std::max(worstKeyframe, spent);
      rendered += kBlock;
    }
    st.counters["keyframes"] = static_cast<double>(consumer.keyframes());
  }
  st.counters["x_real_time"] = benchmark::Counter(static_cast<double>(rendered) / 48000, benchmark::Counter::kIsRate);
  st.counters["worst_block_us"] = worst;
  if (logging) st.counters["worst_keyframe_block_us"] = worstKeyframe;
  engine.reset();
  for (Track* t : tracks) t->release();
}
BENCHMARK_CAPTURE(renderLogged, plainNotLogged, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderLogged, plainLogged, true)->Unit(benchmark::kMicrosecond);

// One keyframe on its own, of plain playback and of four key-locked decks (whose stretch
// streams make the state copied seven times larger).
void keyframe(benchmark::State& st, bool keyLocked) {
  auto engine = std::make_unique<Engine>(48000);
  engine->logTo(true);
  const std::vector<Track*> tracks = fourPlayingDecks(*engine, 48000 * 10, Fx::kNone);
  for (int d = 0; keyLocked && d < 4; ++d) engine->setMix(solvane::kTempo, d, 0.03f);
  Mixer& mixer = mixerOf(*engine);
  mixer.applyInputs(1e6);
  std::vector<float> main(2 * kBlock);
  for (int b = 0; b < 40; ++b) mixer.renderFrames(main.data(), nullptr, kBlock);
  {
    const Consumer consumer(*engine);
    for (auto _ : st) mixer.keyframe(false);
  }
  engine.reset();
  for (Track* t : tracks) t->release();
}
BENCHMARK_CAPTURE(keyframe, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(keyframe, keyLocked, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
