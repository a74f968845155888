#pragma once

#include "core/audio_thread.h"
#include "core/engine.h"

namespace solvane::testing {

// Tests play the audio thread themselves, so they may reach the engine's audio side.
struct AudioThreadForTests {
  static AudioThread token() { return AudioThread{}; }
};

inline Mixer& mixerOf(Engine& engine) { return engine.mixer(AudioThreadForTests::token()); }

}  // namespace solvane::testing
