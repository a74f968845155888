#pragma once

#include <optional>
#include <vector>

#include "stretch/fft.h"
#include "stretch/shift_source.h"
#include "stretch/shift_state.h"
#include "stretch/shift_tables.h"
#include "stretch/source_cache.h"
#include "stretch/transients.h"

namespace solvane {

// Two-band phase vocoder: plays a source at one speed while it sounds at another pitch. The band
// above about 1.3 kHz runs on 2048-point frames at the full rate, the band below on 2048-point
// frames of the source read at a quarter of the rate; the two are summed. Transients are found
// in the source and kept sharp by gating frames around them and aligning the phases of the bins
// that carry them.
//
// One Shifter per engine holds the tables, work buffers and caches, all allocated by the
// constructor; each stream keeps its own ShiftState. Audio thread only, one stream at a time.
class Shifter {
 public:
  Shifter();
  Shifter(const Shifter&) = delete;
  Shifter& operator=(const Shifter&) = delete;

  // Starts a stream at `position` (source frames) for `speed` (source frames per output frame)
  // and `pitch` (the speed at which the source would sound at the wanted pitch). Never allocates.
  void prime(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch);
  // The next output frame. The caller then advances its position by `speed`, and primes again
  // when its position and the stream's part ways. Never allocates.
  void next(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch, float& left,
            float& right);

  // How far beyond a stream's position the source must be decoded for the stream to run at
  // `speed` and `pitch`: its low band reads 520 of its samples (8 source frames each) ahead,
  // its high band a grid of 4160 frames at the pitch's spacing.
  static double readAhead(double speed, double pitch) { return 8 * speed * 520 + pitch * 4160 + 8; }

 private:
  struct Band;

  // `restart`: the source position a stream starts from, for its first frame of each band.
  void frame(ShiftState& s, const ShiftSource& src, double centre, double speed, double pitch, long long first,
             std::optional<double> restart);
  void lowFrame(ShiftState& s, const ShiftSource& src, double position, double speed, double pitch, int d,
                std::optional<double> restart);
  // One analysis-synthesis step of a band, added to the output from `at` (output frames for the
  // high band, low-band samples for the low band).
  void step(ShiftState& s, const ShiftSource& src, const Band& band, double centre, double speed, double pitch,
            std::optional<double> restart, long long at);
  // Gates the grid's frame and transforms it; returns the frame's onset strength.
  float transform(const float* grid, const Band& band, const Cuts& cuts);
  float windowed(int from, int to);
  void lock(float* theta, const Band& band, bool moved, bool strong, float analysisHop, float shift);
  // The band's output spectrum, packed left + i right, into inRe_/inIm_ (size 2048 or, folded, 1024).
  void synthesise(const Band& band, const float* theta, float phase, int size);
  // Inverts the spectrum and adds it, gated as heard, to the band's output; records the frame,
  // whose content was moved by `moved` grid samples against its window.
  void add(ShiftState& s, const Band& band, const Cuts& heard, int moved, long long at);
  void finish(ShiftState& s, long long n) const;
  void lowOut(const ShiftState& s, float& left, float& right) const;
  float highGain(const ShiftState& s) const;

  ShiftTables tables_;
  SourceCache cache_;
  Fft<2048> fft_;
  Fft<1024> fftLow_;
  std::vector<float> work_;
  std::vector<int> peaks_;
  std::vector<float> theta_;  // phase offsets of the part before an attack
  // Views into work_.
  float* inRe_;   // frame input, and spectrum to invert
  float* inIm_;
  float* zRe_;    // transform output
  float* zIm_;
  float* lRe_;    // windowed channel spectra per bin
  float* lIm_;
  float* rRe_;
  float* rIm_;
  float* mag_;
  float* omega_;  // instantaneous frequency, radians per grid sample
  float* sepRe_;  // unwindowed channel spectra, bins from - 1 .. to + 1
  float* sepIm_;
  float* sepRe2_;
  float* sepIm2_;
};

}  // namespace solvane
