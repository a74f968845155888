#pragma once

#include <cstdint>
#include <vector>

// Synthetic test material for the stretchers: 16-bit stereo at a source rate, together with
// what it holds (partials, clicks, kicks, hats) so that the measures know what to expect.
namespace stretch_bench {

// A steady sine: frequency and amplitude in each channel.
struct Partial {
  double hz;
  double left, right;
};

struct Material {
  int rate = 0;
  std::vector<int16_t> pcm;  // interleaved stereo
  // What the clean material holds (planted faults leave these lists as they are).
  std::vector<Partial> partials;
  std::vector<double> clicks;  // source seconds of single-sample clicks
  std::vector<double> kicks;   // source seconds of kick onsets
  std::vector<double> hats;    // source seconds of hi-hat onsets
  double noise = 0;            // RMS of the white noise under the clicks, per channel

  long long frames() const { return static_cast<long long>(pcm.size() / 2); }
  double seconds() const { return static_cast<double>(frames()) / rate; }
};

// Faults planted on purpose, to show that each measure reads what it claims.
struct Faults {
  double cents = 0;           // every partial detuned
  double levelDb = 0;         // every partial louder or quieter
  double spurDb = -300;       // an extra sine at 1.37 times the first partial, this far below it
  double preEchoDb = -300;    // a copy of each click this far below it, 10 ms earlier
  double clickDb = 0;         // every click louder or quieter
  double dipDb = 0;           // noise this much quieter from 5 to 15 ms after each click
  double kickLateMs = 0;      // every kick later
  double kickDb = 0;          // every kick louder or quieter
};

// One sine at amplitude 0.5 in both channels.
Material tone(int rate, double hz, double seconds, const Faults& faults = {});
// Six partials across both bands, different in each channel.
Material chord(int rate, double seconds, const Faults& faults = {});
// Single-sample clicks of 0.8 about every 0.33 s over white noise at -50 dBFS.
// With `tempo` and `pitch`, what an ideal stretcher plays at that tempo and pitch: each event at
// its source time divided by the tempo, keeping its envelope, its content played `pitch` (>= 1)
// times faster.
Material clicks(int rate, double seconds, const Faults& faults = {}, double tempo = 1, double pitch = 1);
// A drum loop at 124 bpm: kicks on every beat, hats on the off-beats, claps on beats 2 and 4.
Material drums(int rate, double seconds, const Faults& faults = {}, double tempo = 1, double pitch = 1);
// Music-like material for throughput: drums, bass, a chord pad and hats, with stereo spread.
Material music(int rate, double seconds);

}  // namespace stretch_bench
