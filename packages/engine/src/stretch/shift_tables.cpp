/*
 * Fills the shifter's constant tables once: a Hann window, two windowed-sinc kernels and their
 * rows by phase, crossover weights that split bins between the high and low band, and an 8-phase
 * upsampler whose 12 taps sum to 1.
 */
#include "stretch/shift_tables.h"

#include <cmath>
#include <cstdlib>

namespace solvane {

namespace {

double sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// Blackman window over half width w.
double blackman(double x, double w) { return 0.42 + 0.5 * std::cos(M_PI * x / w) + 0.08 * std::cos(2 * M_PI * x / w); }

void fillKernel(float* table, int width) {
  const int n = width * ShiftTables::kPhases;
  // Runs to n + 1 so the guard entries exist; entries from x = width on are 0.
  for (int i = 0; i <= n + 1; ++i) {
    const double x = static_cast<double>(i) / ShiftTables::kPhases;
    table[i] = x < width ? static_cast<float>(sinc(x) * blackman(x, width)) : 0.0f;
  }
}

void fillRows(float* rows, const float* kernel, int width) {
  for (int q = 0; q <= ShiftTables::kPhases + 1; ++q) {
    float* row = rows + q * 4 * width;
    double sum = 0;
    // abs folds negative distances onto the symmetric kernel. For width 4, q = 0 and n = 5, the
    // distance -2 reads index 512.
    for (int n = 0; n < 2 * width; ++n) sum += kernel[std::abs((width - 1 - n) * ShiftTables::kPhases + q)];
    for (int n = 0; n < 2 * width; ++n) {
      row[2 * n] = row[2 * n + 1] = static_cast<float>(kernel[std::abs((width - 1 - n) * ShiftTables::kPhases + q)] / sum);
    }
  }
}

// The crossover: sin^2 from 0 at 1100 Hz to 1 at 1500 Hz.
double rise(double f) {
  if (f <= 1100) return 0;
  if (f >= 1500) return 1;
  const double s = std::sin((f - 1100) * M_PI / 2 / 400);
  return s * s;
}

}  // namespace

ShiftTables::ShiftTables() {
  for (int n = 0; n < kFrame; ++n) window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * n / kFrame));
  fillKernel(kernelA, 8);
  fillKernel(kernelB, 4);
  fillRows(rowsA, kernelA, 8);
  fillRows(rowsB, kernelB, 4);
  // A high-band bin m lies at m * 48000 / 2048 Hz, so bin 47 (about 1101.6 Hz) is the first with a
  // weight above zero. The low band's bins are four times narrower and get the complement.
  for (int m = 0; m < kHighBins; ++m) highWeights[m] = static_cast<float>(rise(m * 48000.0 / 2048));
  for (int m = 0; m < kLowBins; ++m) lowWeights[m] = static_cast<float>(1 - rise(m * 48000.0 / 8192));
  for (int p = 0; p < kUpPhases; ++p) {
    double sum = 0;
    double taps[kUpTaps];
    for (int t = -5; t <= 6; ++t) {
      const double x = static_cast<double>(p) / kUpPhases - t;
      taps[t + 5] = std::abs(x) < 6 ? sinc(x) * blackman(x, 6) : 0.0;
      sum += taps[t + 5];
    }
    for (int t = 0; t < kUpTaps; ++t) upsample[p][t] = static_cast<float>(taps[t] / sum);
  }
}

}  // namespace solvane
