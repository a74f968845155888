#pragma once

namespace solvane {

namespace testing {
struct AudioThreadForTests;
}

// Proof of running as the audio thread. The engine's audio side takes one, and only the
// render-ahead stage, the outputs (which hold rendering while they catch up) and tests that
// play the audio thread themselves can make one: a JVM-thread caller does not compile.
class AudioThread {
  friend class Ahead;
  friend class Outputs;
  friend struct testing::AudioThreadForTests;
  AudioThread() = default;
};

}  // namespace solvane
