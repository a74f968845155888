#pragma once

#include <atomic>
#include <mutex>

#include "core/command_queue.h"
#include "core/deck_status.h"
#include "core/inputs.h"
#include "core/published_inputs.h"
#include "core/published_tape.h"
#include "core/retire_list.h"

namespace solvane {

struct TapeScript;

// Where the JVM threads and the audio thread meet. Each field is written by one side and read
// by the other without waiting: commands and loads go in, the control values through their
// mirror, let-go tracks and what is heard come out.
struct Handover {
  CommandQueue queue;
  std::atomic<long long> dropped{0};  // commands lost to a full queue
  std::mutex loads;                   // JVM threads only: loads on a deck take stamps in order
  std::atomic<float> mirror[kControls];  // the control values the application set last
  PublishedDeck decks[kDecks];           // each deck's incoming track, and what is heard of it
  RetireList retired;
  PublishedInputs heard;
  std::atomic<double> outputLatency{0};  // µs from rendering to hearing, from the outputs
  // Bit per control: the user moved it while a tape replayed it (the state's changed controls).
  std::atomic<uint32_t> tapeTaken[(kControls + 31) / 32] = {};
  // Tape replay: a script waiting to be taken over, and a replaced one waiting to be freed by
  // a JVM thread; the ids handed out so far; the replay heard.
  std::atomic<TapeScript*> newTape{nullptr};
  std::atomic<TapeScript*> oldTape{nullptr};
  std::atomic<int32_t> tapeCounter{0};
  PublishedTape tape;
};

}  // namespace solvane
