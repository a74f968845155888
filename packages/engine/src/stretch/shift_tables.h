#pragma once

namespace solvane {

// The constant tables of the shifter, computed once.
struct ShiftTables {
  static constexpr int kFrame = 2048;
  static constexpr int kPhases = 256;  // kernel entries per grid sample
  static constexpr int kHighBins = 1025;
  static constexpr int kLowBins = 264;
  static constexpr int kFirstHighBin = 47;  // first bin above 1100 Hz
  static constexpr int kUpTaps = 12;        // upsampler taps -5 .. 6
  static constexpr int kUpPhases = 8;

  ShiftTables();

  // Windowed sinc of half width 8 (A) or 4 (B), sampled every 1/256 sample from 0, with a guard
  // entry so that linear interpolation never reads past the end.
  const float* kernel(int width) const { return width == 8 ? kernelA : kernelB; }
  // The same kernels by phase, for grids denser than the source, where the taps fall one source
  // frame apart: row q (0 .. kPhases + 1) holds the 2 width taps at distances
  // width - 1 + q / kPhases - n, n = 0 .. 2 width - 1, normalised to sum 1, each twice in a row
  // (for the left and the right channel of interleaved frames).
  const float* rows(int width) const { return width == 8 ? rowsA : rowsB; }

  float window[kFrame];          // Hann
  float kernelA[8 * kPhases + 2];
  float kernelB[4 * kPhases + 2];
  float rowsA[(kPhases + 2) * 32];
  float rowsB[(kPhases + 2) * 16];
  float highWeights[kHighBins];
  float lowWeights[kLowBins];
  float upsample[kUpPhases][kUpTaps];
};

}  // namespace solvane
