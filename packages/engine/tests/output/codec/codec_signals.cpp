/*
 * Builds the test material for the block codec: synthetic interleaved stereo signals, music read
 * from raw little-endian files, an anti-phase copy, and the cutting of any of these into whole
 * blocks. make() calls fn(frame, channel) for every frame and both channels, and rounds and clamps
 * each value to 16 bits, so a generator only has to return a real number. In syntheticSignals()
 * the noise comes from one seeded generator shared by reference across the lambdas, so the order
 * in which the signals are built fixes their samples.
 */
#include "codec_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <random>

namespace solvane::test {
namespace {

constexpr int kRate = 48000;

// lround rounds halves away from zero before the clamp, so 40000.4 becomes 32767 and -1.5 becomes
// -2.
short clampSample(double v) { return static_cast<short>(std::clamp(std::lround(v), -32768L, 32767L)); }

// `blocks` blocks of fn(frame, channel).
Signal make(std::string name, int blocks, const std::function<double(int, int)>& fn) {
  Signal s{std::move(name), {}};
  for (int f = 0; f < blocks * kBlockFrames; ++f) {
    for (int c = 0; c < 2; ++c) s.pcm.push_back(clampSample(fn(f, c)));
  }
  return s;
}

double sine(double hz, double amplitude, int frame) { return amplitude * std::sin(2 * std::numbers::pi * hz * frame / kRate); }

}  // namespace

std::vector<Block> blocksOf(const std::vector<short>& pcm) {
  // Integer division drops a trailing partial block, and input shorter than one block gives no
  // blocks at all.
  std::vector<Block> blocks(pcm.size() / kBlockSamples);
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::copy_n(pcm.begin() + static_cast<long>(b * kBlockSamples), kBlockSamples, blocks[b].begin());
  }
  return blocks;
}

std::vector<Signal> syntheticSignals() {
  std::vector<Signal> all;
  // A fixed seed makes every run produce the same noise.
  std::mt19937 random(15);
  for (const double amplitude : {1.0, 100.0, 16000.0, 32767.0}) {
    all.push_back(make("sine 440 Hz / 1 kHz at " + std::to_string(amplitude), 12,
                       [=](int f, int c) { return sine(c == 0 ? 440 : 1000, amplitude, f); }));
  }
  all.push_back(make("tone on the right, the same with noise on the left", 6, [&](int f, int c) {
    return sine(300, 12000, f) + (c == 0 ? static_cast<double>(random() % 3) - 1 : 0.0);
  }));
  all.push_back(make("sine 15 kHz, same on both", 6, [](int f, int) { return sine(15000, 20000, f); }));
  all.push_back(make("sweep 20 Hz to 20 kHz", 40, [](int f, int c) {
    // The phase is the integral of a frequency that rises linearly from 20 Hz at t = 0 to 20 kHz
    // at the end of the 40 blocks; the two channels are opposite halves of full scale.
    const double t = static_cast<double>(f) / kRate, seconds = 40.0 * kBlockFrames / kRate;
    return (c == 0 ? 0.5 : -0.5) * 32767 * std::sin(2 * std::numbers::pi * (20 * t + (20000 - 20) * t * t / (2 * seconds)));
  }));
  for (const int period : {2, 7, 96, 480}) {
    all.push_back(make("square of period " + std::to_string(period), 8,
                       [=](int f, int c) { return (f / (period / 2) + c) % 2 == 0 ? 20000.0 : -20000.0; }));
  }
  all.push_back(make("full-scale square at Nyquist, channels opposite", 4,
                     [](int f, int c) { return (f + c) % 2 == 0 ? 32767.0 : -32768.0; }));
  all.push_back(make("clipped sine", 12, [](int f, int c) { return sine(c == 0 ? 220 : 330, 4 * 32767.0, f); }));
  all.push_back(make("silence with clicks", 24, [](int f, int c) {
    if (c == 0 && f == 5000) return 32767.0;                 // mid-block
    if (c == 1 && f == 7 * kBlockFrames) return -32768.0;     // a block's first frame
    if (c == 0 && f == 20 * kBlockFrames - 1) return -1.0;    // a block's last frame
    return 0.0;
  }));
  all.push_back(make("offset and ramp", 4, [](int f, int c) { return c == 0 ? 1234.0 : (f % 65536) - 32768.0; }));
  for (int bits = 0; bits <= 16; ++bits) {
    // 0 bits gives the range [0, 0], 1 bit gives [-1, 0], and 16 bits gives [-32768, 32767].
    const int top = bits == 0 ? 0 : (1 << (bits - 1));
    std::uniform_int_distribution<int> noise(-top, std::max(0, top - 1));
    all.push_back(make("noise of " + std::to_string(bits) + " bits", 6, [&](int, int) { return noise(random); }));
  }
  std::uniform_int_distribution<int> coin(0, 1);
  all.push_back(make("full-scale binary noise", 4, [&](int, int) { return coin(random) ? 32767.0 : -32768.0; }));
  return all;
}

std::vector<short> music(const std::string& name) {
  const char* dir = std::getenv("SOLVANE_CODEC_MATERIAL");
  // An unreadable file yields an empty stream and so an empty result.
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An odd trailing byte is dropped.
  std::vector<short> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return pcm;
}

std::vector<short> antiPhase(const std::vector<short>& pcm) {
  std::vector<short> out(pcm);
  // min turns -(-32768) = 32768 into 32767, and i + 1 < size leaves a lone trailing sample
  // unchanged.
  for (size_t i = 0; i + 1 < out.size(); i += 2) out[i + 1] = static_cast<short>(std::min(32767, -out[i]));
  return out;
}

}  // namespace solvane::test
