#include "materials.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "biquad.h"

namespace stretch_bench {

namespace {

double db(double x) { return std::pow(10.0, x / 20); }

// Room for the stereo samples of `seconds` at `rate`, as doubles to be summed into.
std::vector<double> canvas(int rate, double seconds) {
  return std::vector<double>(2 * static_cast<size_t>(std::lround(seconds * rate)));
}

Material finish(int rate, const std::vector<double>& x) {
  Material m;
  m.rate = rate;
  m.pcm.resize(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    m.pcm[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -1.0, 32767.0 / 32768) * 32768));
  }
  return m;
}

void addSine(std::vector<double>& x, int rate, double hz, double left, double right, double phase = 0) {
  const size_t frames = x.size() / 2;
  for (size_t f = 0; f < frames; ++f) {
    const double s = std::sin(2 * M_PI * hz * static_cast<double>(f) / rate + phase);
    x[2 * f] += left * s;
    x[2 * f + 1] += right * s;
  }
}

size_t frameAt(double seconds, int rate) { return static_cast<size_t>(std::lround(seconds * rate)); }

// Adds `shape(t)` (t seconds after `at`, one value for both channels, scaled per channel) for
// `length` seconds.
template <typename Shape>
void addEvent(std::vector<double>& x, int rate, double at, double length, double left, double right, Shape shape) {
  const size_t frames = x.size() / 2;
  const size_t from = frameAt(at, rate);
  const size_t to = std::min(frames, frameAt(at + length, rate));
  for (size_t f = from; f < to; ++f) {
    const double v = shape(static_cast<double>(f - from) / rate);
    x[2 * f] += left * v;
    x[2 * f + 1] += right * v;
  }
}

// Sample `position` of `x` played `pitch` times faster: windowed sinc (Blackman, 64 taps on each
// side) cut off below the Nyquist frequency of the faster content, so nothing folds back.
double faster(const std::vector<double>& x, double position, double pitch) {
  constexpr int kHalf = 64;
  const double cutoff = 0.93 / std::max(pitch, 1.0);  // of the Nyquist frequency
  const long long centre = static_cast<long long>(std::floor(position));
  const long long last = std::min(centre + kHalf, static_cast<long long>(x.size()) - 1);
  double sum = 0;
  for (long long j = std::max(0LL, centre - kHalf + 1); j <= last; ++j) {
    const double d = position - static_cast<double>(j);
    const double window = 0.42 + 0.5 * std::cos(M_PI * d / kHalf) + 0.08 * std::cos(2 * M_PI * d / kHalf);
    const double sinc = d == 0 ? cutoff : std::sin(M_PI * cutoff * d) / (M_PI * d);
    sum += x[static_cast<size_t>(j)] * sinc * window;
  }
  return sum;
}

}  // namespace

Material tone(int rate, double hz, double seconds, const Faults& faults) {
  std::vector<double> x = canvas(rate, seconds);
  const double a = 0.5 * db(faults.levelDb);
  addSine(x, rate, hz * std::pow(2.0, faults.cents / 1200), a, a);
  addSine(x, rate, hz * 1.37, 0.5 * db(faults.spurDb), 0.5 * db(faults.spurDb));
  Material m = finish(rate, x);
  m.partials = {{hz, 0.5, 0.5}};
  return m;
}

Material chord(int rate, double seconds, const Faults& faults) {
  const std::vector<Partial> partials = {{220, 0.2, 0},   {330, 0, 0.2},     {1250, 0.1, 0}, {3100, 0.15, 0},
                                         {4700, 0, 0.15}, {9000, 0.08, 0.04}, {12500, 0, 0.06}};
  std::vector<double> x = canvas(rate, seconds);
  const double detune = std::pow(2.0, faults.cents / 1200);
  const double level = db(faults.levelDb);
  double phase = 0;
  for (const Partial& p : partials) {
    addSine(x, rate, p.hz * detune, p.left * level, p.right * level, phase);
    phase += 1;
  }
  addSine(x, rate, partials[0].hz * 1.37, 0.2 * db(faults.spurDb), 0.2 * db(faults.spurDb));
  Material m = finish(rate, x);
  m.partials = partials;
  return m;
}

Material clicks(int rate, double seconds, const Faults& faults, double tempo, double pitch) {
  constexpr double kNoise = 0.0031623;  // -50 dBFS
  std::vector<double> x = canvas(rate, seconds);
  std::mt19937 random(11);
  std::normal_distribution<double> gauss(0, kNoise);
  for (double& v : x) v = gauss(random);
  std::vector<double> at;
  // Spaced unevenly so the clicks fall at all places relative to the stretchers' frames.
  for (int i = 0;; ++i) {
    const double t = (0.5 + 0.33 * i + 0.0113 * ((7 * i) % 5)) / tempo;
    if (t > seconds - 0.3) break;
    const size_t f = frameAt(t, rate);
    at.push_back(static_cast<double>(f) / rate);
    const double dip = db(-faults.dipDb);
    for (size_t g = frameAt(t + 0.005, rate); g < frameAt(t + 0.015, rate); ++g) {
      x[2 * g] *= dip;
      x[2 * g + 1] *= dip;
    }
    // A single-sample click played faster is a shorter one: what of it lies below the Nyquist
    // frequency is a single sample, `pitch` times lower. The noise stays white noise of the same level.
    const double click = 0.8 * db(faults.clickDb) / pitch;
    x[2 * f] += click;
    x[2 * f + 1] += click;
    const size_t echo = f - frameAt(0.010, rate);
    x[2 * echo] += click * db(faults.preEchoDb);
    x[2 * echo + 1] += click * db(faults.preEchoDb);
  }
  Material m = finish(rate, x);
  m.clicks = at;
  m.noise = kNoise;
  return m;
}

Material drums(int rate, double seconds, const Faults& faults, double tempo, double pitch) {
  const double beat = 60.0 / 124 / tempo;
  std::vector<double> x = canvas(rate, seconds);
  // Each hat and clap is its own stretch of high-passed noise, so that a loop played at another
  // tempo holds the same bursts.
  constexpr double kHat = 0.1, kClap = 0.2;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1, 1);
  const size_t frames = x.size() / 2;
  std::vector<double> hatNoise(frames), clapNoise(frames);
  Biquad h1 = Biquad::highPass(7000, rate), h2 = Biquad::highPass(7000, rate);
  Biquad c1 = Biquad::highPass(1500, rate), c2 = Biquad::highPass(1500, rate);
  for (size_t f = 0; f < frames; ++f) {
    hatNoise[f] = h2(h1(uniform(random)));
    clapNoise[f] = c2(c1(uniform(random)));
  }
  const auto noiseAt = [&](const std::vector<double>& noise, size_t from, double t) {
    if (pitch == 1) return noise[from + frameAt(t, rate)];
    return faster(noise, static_cast<double>(from) + pitch * t * rate, pitch);
  };
  std::vector<double> kicks, hats;
  const double kick = 0.6 * db(faults.kickDb);
  for (int k = 0;; ++k) {
    const double onset = 0.5 / tempo + k * beat;
    if (onset > seconds - 0.5) break;
    kicks.push_back(onset);
    hats.push_back(onset + beat / 2);
    // The kick's pitch falls from 150 to 50 Hz (its phase is the integral of that); it ends with
    // a 50 ms fade before the next beat, even at a faster tempo.
    addEvent(x, rate, onset + faults.kickLateMs / 1000, 0.4, kick, kick, [pitch](double t) {
      const double fade = t < 0.35 ? 1 : 0.5 + 0.5 * std::cos(M_PI * (t - 0.35) / 0.05);
      return fade * std::exp(-8 * t) * std::sin(2 * M_PI * pitch * (50 * t + 100 * (1 - std::exp(-40 * t)) / 40));
    });
    const size_t hat = static_cast<size_t>(k) * frameAt(kHat, rate);
    addEvent(x, rate, onset + beat / 2, kHat, 0.7, 1,
             [&](double t) { return 0.3 * std::exp(-60 * t) * noiseAt(hatNoise, hat, t); });
    if (k % 2 == 1) {
      const size_t clap = static_cast<size_t>(k) * frameAt(kClap, rate);
      addEvent(x, rate, onset, kClap, 1, 0.8,
               [&](double t) { return 0.3 * std::exp(-25 * t) * noiseAt(clapNoise, clap, t); });
    }
  }
  Material m = finish(rate, x);
  m.kicks = std::move(kicks);
  m.hats = std::move(hats);
  return m;
}

Material music(int rate, double seconds) {
  std::vector<double> x = canvas(rate, seconds);
  const size_t frames = x.size() / 2;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-1, 1);
  const double beat = 60.0 / 124;
  const double bass[] = {55, 55, 65.4, 49};
  const double pad[][3] = {{220, 261.6, 329.6}, {196, 246.9, 293.7}};
  float hp = 0, last = 0;
  for (size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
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
    x[2 * f] = l;
    x[2 * f + 1] = r;
  }
  return finish(rate, x);
}

}  // namespace stretch_bench
