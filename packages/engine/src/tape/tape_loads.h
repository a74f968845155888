#pragma once

#include <cstddef>
#include <vector>

#include "tape/tape.h"

namespace solvane {

// A tape's loads as the flat array a stored tape keeps: eight values per load (deck, frame,
// track id, rate, bpm, first beat, lowest and highest position). A stored format.
std::vector<double> tapeLoads(const std::vector<TapeLoad>& loads);

// Reads an array into tape.loads, which must then agree with tape.ops (tapeLoadsRead); on
// failure the loads are emptied.
bool tapeLoads(const double* values, size_t count, Tape& tape);

// A tape with loads has one load operation per load, in order: the k-th has arg k and the
// k-th load's deck and frame.
bool tapeLoadsRead(const Tape& tape);

}  // namespace solvane
