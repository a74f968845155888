#pragma once

#include <string>
#include <vector>

namespace solvane {

class Backend;

// The operating system's audio backend, one per process (created on first use, never
// destroyed). Each platform implements these in its own file; on Linux, system_backend.cpp
// chooses between the PipeWire and the PulseAudio backend.
Backend* systemBackend();

// One playback device for the user interface.
struct OutputDevice {
  int number = 0;  // stable device number (the n of OutputSpec::device)
  std::string name;
  int channels = 2;
  int kind = 5;  // 0 speakers, 1 headphones, 2 USB, 3 Bluetooth, 4 display, 5 other
  bool isDefault = false;
};

// The available playback devices, the default one first; empty when the audio system
// cannot be reached.
std::vector<OutputDevice> systemOutputs();

}  // namespace solvane
