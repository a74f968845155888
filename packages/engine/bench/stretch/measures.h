#pragma once

#include "engines.h"
#include "materials.h"

// What a take did to a material, measured against a reference analysed the same way, so that
// the reference reads as perfect. Partials are measured against the source at the case's pitch;
// clicks and drums against what an ideal stretcher plays at that pitch (the source itself when
// the pitch is 1), with event times divided by the tempo.
namespace stretch_bench {

// Steady partials: worst pitch error (cents) and level error (dB) over the partials, with the
// partial's source frequency, and the energy outside all partials relative to the whole (dB).
struct PartialErrors {
  double cents = 0, centsHz = 0;
  double db = 0, dbHz = 0;
  double floorDb = 0;
};
PartialErrors partialErrors(const Take& t, const Material& m, const Case& c);

// Clicks over quiet noise. Each click is found in the take near where the reference puts it;
// the median distance is the take's delay. Around each click as found: how far the level of the
// 28 ms before it exceeds the noise between clicks (pre-echo, dB; 0 when it does not), the
// click's energy over 22 ms in each band against the reference's (dB, the noise taken out), and
// the deepest fall of the noise level in 3 ms windows within 40 ms on either side (dip, dB).
struct ClickErrors {
  double delayMs = 0;
  double preEchoDb = 0;
  double keptDb = 0;  // 20 Hz - 16 kHz
  double bandDb = 0, bandHz = 0;  // the band furthest from 0 dB, and its lower edge
  double dipDb = 0;
};
ClickErrors clickErrors(const Take& t, const Material& reference, double tempo);

// The drum loop, with the take's delay taken out: kick onsets (half-level crossing of the
// low-passed envelope) against the reference's, kick attack energy (35 ms) and hi-hat energy
// (27 ms, 4-16 kHz) against the reference's, and the third-octave band (50 Hz - 16 kHz, those
// within 30 dB of the strongest) whose energy differs most from the reference's over the same
// beats.
struct DrumErrors {
  double onsetMeanMs = 0, onsetWorstMs = 0;
  double kickDb = 0, hatDb = 0;
  double thirdDb = 0, thirdHz = 0;
};
DrumErrors drumErrors(const Take& t, const Material& reference, double tempo, double delayMs);

}  // namespace stretch_bench
