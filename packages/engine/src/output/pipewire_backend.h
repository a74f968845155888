#pragma once

#include <vector>

#include "output/system_backend.h"

namespace solvane {

// The native PipeWire implementation of the audio backend (pipewire_backend.cpp).

// Initialises the PipeWire client library once per process.
void startPipewire();
// Whether a PipeWire daemon accepts a connection now.
bool pipewireReachable();
// The process-wide backend (created on first use, never destroyed) and its device list.
Backend* pipewireBackend();
std::vector<OutputDevice> pipewireOutputs();

}  // namespace solvane
