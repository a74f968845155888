// Throughput of the shifter against two other real-time stretchers on the same material:
// stereo 44.1 kHz music-like audio, key lock at tempo 1.08 and key shift by +2 semitones.
// Prints x real time (seconds of audio out per second of computing) and the worst time taken
// for one 240-frame output block. Times are the thread's CPU time, so that preemption on a
// shared machine does not count as work.
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

#include "core/track.h"
#include "stretch/shifter.h"

namespace {

double cpuMicros() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

constexpr int kRate = 44100;
constexpr int kEngineRate = 48000;
constexpr int kBlock = 240;
constexpr int kSeconds = 30;      // material
constexpr int kOutSeconds = 20;   // output measured per run

// Drums, bass, a chord pad and hats at 124 bpm, with some stereo spread; peaks below full scale.
std::vector<float> music() {
  const int frames = kSeconds * kRate;
  std::vector<float> x(2 * static_cast<size_t>(frames));
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-1, 1);
  const double beat = 60.0 / 124;
  const double bass[] = {55, 55, 65.4, 49};
  const double pad[][3] = {{220, 261.6, 329.6}, {196, 246.9, 293.7}};
  float hp = 0, last = 0;
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    const double inBeat = std::fmod(t, beat);
    const int beatNo = static_cast<int>(t / beat);
    double l = 0, r = 0;
    const double kickFreq = 50 + 80 * std::exp(-inBeat * 40);
    const double kick = 0.5 * std::exp(-inBeat * 9) * std::sin(2 * M_PI * kickFreq * inBeat);
    l += kick;
    r += kick;
    const float n = noise(random);
    hp = 0.7f * (hp + n - last);  // a crude high-pass for hats
    last = n;
    if (beatNo % 2 == 1) {
      const double snare = 0.25 * std::exp(-inBeat * 18) * n;
      l += snare;
      r += snare;
    }
    const double inEighth = std::fmod(t, beat / 2);
    const double hat = 0.12 * std::exp(-inEighth * 60) * hp;
    l += 0.6 * hat;
    r += hat;
    const double b = bass[(beatNo / 4) % 4];
    const double bassEnv = 0.3 * std::exp(-std::fmod(t, beat / 2) * 3);
    const double bassWave = std::sin(2 * M_PI * b * t) + 0.5 * std::sin(4 * M_PI * b * t) + 0.25 * std::sin(6 * M_PI * b * t);
    l += bassEnv * bassWave * 0.5;
    r += bassEnv * bassWave * 0.5;
    const auto& chord = pad[(beatNo / 8) % 2];
    for (int k = 0; k < 3; ++k) {
      const double v = 0.04 * (std::sin(2 * M_PI * chord[k] * t) + 0.3 * std::sin(4 * M_PI * chord[k] * t * 1.001));
      l += v * (k == 0 ? 1.2 : 0.8);
      r += v * (k == 2 ? 1.2 : 0.8);
    }
    x[2 * static_cast<size_t>(f)] = static_cast<float>(std::clamp(l, -1.0, 1.0));
    x[2 * static_cast<size_t>(f) + 1] = static_cast<float>(std::clamp(r, -1.0, 1.0));
  }
  return x;
}

struct Result {
  double realTime;
  double worstMicros;
  double p999Micros;  // 99.9th percentile
};

// Runs `block` (which produces one 240-frame output block) until `seconds` of output at `rate`.
Result measure(int rate, const std::function<void()>& block) {
  const int blocks = kOutSeconds * rate / kBlock;
  std::vector<double> times(static_cast<size_t>(blocks));
  double total = 0;
  for (int i = 0; i < blocks; ++i) {
    const double t0 = cpuMicros();
    block();
    times[static_cast<size_t>(i)] = cpuMicros() - t0;
    total += times[static_cast<size_t>(i)];
  }
  const double seconds = total / 1e6;
  std::sort(times.begin(), times.end());
  return Result{static_cast<double>(blocks) * kBlock / rate / seconds, times.back(),
                times[static_cast<size_t>(blocks * 0.999)]};
}

// Ours at the engine's 48 kHz, reading the 44.1 kHz track by position as a deck does.
Result ours(const std::vector<int16_t>& pcm, double tempo, double pitchRatio) {
  solvane::Track* track = solvane::Track::create(static_cast<long long>(pcm.size() / 2), kRate, 0, 0);
  track->append(pcm.data(), static_cast<long long>(pcm.size() / 2));
  track->finish();
  solvane::ShiftSource src;
  src.samples = track->samples();
  src.trackId = track->id();
  src.last = track->filled() - 1;
  auto shifter = std::make_unique<solvane::Shifter>();
  auto state = std::make_unique<solvane::ShiftState>();
  const double rateRatio = static_cast<double>(kRate) / kEngineRate;
  const double speed = tempo * rateRatio, pitch = pitchRatio * rateRatio;
  double position = 1000;
  bool primed = false;
  std::vector<float> out(2 * kBlock);
  const Result r = measure(kEngineRate, [&] {
    if (!primed) {
      shifter->prime(*state, src, position, speed, pitch);
      primed = true;
    }
    for (int n = 0; n < kBlock; ++n, position += speed) {
      shifter->next(*state, src, position, speed, pitch, out[2 * n], out[2 * n + 1]);
    }
  });
  track->release();
  return r;
}

Result rubberBand(const std::vector<float>& x, bool finer, double tempo, double pitchRatio) {
  using RubberBand::RubberBandStretcher;
  const int options = RubberBandStretcher::OptionProcessRealTime |
                      (finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster);
  RubberBandStretcher rb(kRate, 2, options);
  rb.setTimeRatio(1 / tempo);
  rb.setPitchScale(pitchRatio);
  const size_t frames = x.size() / 2;
  std::vector<float> left(frames), right(frames), outL(kBlock), outR(kBlock);
  for (size_t f = 0; f < frames; ++f) {
    left[f] = x[2 * f];
    right[f] = x[2 * f + 1];
  }
  size_t at = 0;
  return measure(kRate, [&] {
    while (rb.available() < kBlock) {
      const size_t n = std::max<size_t>(rb.getSamplesRequired(), 64);
      const float* in[2] = {left.data() + at, right.data() + at};
      rb.process(in, n, false);
      at += n;
    }
    float* out[2] = {outL.data(), outR.data()};
    rb.retrieve(out, kBlock);
  });
}

Result soundTouch(const std::vector<float>& x, double tempo, double semitones) {
  soundtouch::SoundTouch st;
  st.setSampleRate(kRate);
  st.setChannels(2);
  st.setTempo(tempo);
  st.setPitchSemiTones(semitones);
  std::vector<float> out(2 * kBlock);
  size_t at = 0;
  return measure(kRate, [&] {
    while (st.numSamples() < kBlock) {
      st.putSamples(x.data() + 2 * at, 256);
      at += 256;
    }
    st.receiveSamples(out.data(), kBlock);
  });
}

}  // namespace

int main() {
  const std::vector<float> x = music();
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(x[i] * 32767));
  // Everyone reads the same 16-bit material.
  std::vector<float> same(x.size());
  for (size_t i = 0; i < x.size(); ++i) same[i] = pcm[i] / 32768.0f;

  const double up2 = std::pow(2.0, 2 / 12.0);
  std::printf("%-28s %-20s %12s %17s %17s\n", "stretcher", "case", "x real time", "worst block (us)",
              "p99.9 block (us)");
  const auto row = [](const char* who, const char* what, Result r) {
    std::printf("%-28s %-20s %12.1f %17.1f %17.1f\n", who, what, r.realTime, r.worstMicros, r.p999Micros);
  };
  const Result oursLock = ours(pcm, 1.08, 1);
  const Result r2Lock = rubberBand(same, false, 1.08, 1);
  row("solvane shifter (48 kHz out)", "tempo 1.08 key lock", oursLock);
  row("Rubber Band R2 (faster)", "tempo 1.08 key lock", r2Lock);
  row("Rubber Band R3 (finer)", "tempo 1.08 key lock", rubberBand(same, true, 1.08, 1));
  row("SoundTouch", "tempo 1.08 key lock", soundTouch(same, 1.08, 0));
  const Result oursShift = ours(pcm, 1, up2);
  const Result r2Shift = rubberBand(same, false, 1, up2);
  row("solvane shifter (48 kHz out)", "+2 semitones", oursShift);
  row("Rubber Band R2 (faster)", "+2 semitones", r2Shift);
  row("Rubber Band R3 (finer)", "+2 semitones", rubberBand(same, true, 1, up2));
  row("SoundTouch", "+2 semitones", soundTouch(same, 1, 2));
  std::printf("ours / R2 throughput: key lock %.2fx, key shift %.2fx (target 2x)\n",
              oursLock.realTime / r2Lock.realTime, oursShift.realTime / r2Shift.realTime);
  return 0;
}
