#pragma once

namespace solvane {

// A level in half-decibel steps from -96 dB: 0 for silence (or NaN), else
// round(2 * (20 log10(x) + 96)) clamped to 1..255.
unsigned char levelByte(float x);
// The power of a level byte's level (0 for byte 0).
double levelPower(unsigned char v);

}  // namespace solvane
