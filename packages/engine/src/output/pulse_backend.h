#pragma once

#include <vector>

#include "output/system_backend.h"

namespace solvane {

// The PulseAudio protocol implementation of the audio backend (pulse_backend.cpp): the process-wide
// backend (created on first use, never destroyed) and its device list.
Backend* pulseBackend();
std::vector<OutputDevice> pulseOutputs();

}  // namespace solvane
