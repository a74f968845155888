#pragma once

#include <memory>
#include <vector>

#include "materials.h"

// The stretchers compared: ours, the two engines of the first peer library in real-time mode,
// the second peer library, and the unprocessed source (for checking the measures).
namespace stretch_bench {

constexpr int kBlock = 240;  // output frames per call, as the engine renders them
constexpr int kEngineRate = 48000;

enum class Engine { kOurs, kR2, kR3, kSoundTouch, kUnprocessed };
const char* nameOf(Engine e);

// Tempo (source seconds per output second) and pitch (frequency ratio) of one comparison.
struct Case {
  const char* name;
  double tempo;
  double pitch;
};

// What a stretcher played: interleaved stereo at `rate`, output frame n standing for source time
// n x tempo / rate (for the peers, after the start delay they report), and the CPU time each
// 240-frame block took.
struct Take {
  std::vector<float> x;
  int rate = 0;
  std::vector<double> blockMicros;

  long long frames() const { return static_cast<long long>(x.size() / 2); }
  double realTime() const;  // seconds played per second of CPU time
};

// Plays `seconds` of output; ours plays at the engine's rate, the others at the source's.
Take play(Engine e, const Material& m, const Case& c, double seconds);

}  // namespace stretch_bench
