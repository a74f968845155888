// The flat functions of the engine's control log and tape replay.
#include <algorithm>

#include "core/controls.h"
#include "jni/engine_host.h"
#include "jni/tape_api.h"
#include "tape/tape.h"
#include "tape/tape_script.h"

// Copies the controls the engine last heard into values, up to the smaller of count and kControls,
// and returns kControls. It returns 0 and leaves values untouched when heardControls reports
// nothing. A null values still gets the count.
int solvane_engine_heard_controls(solvane::EngineHost* engine, float* values, int count) {
  solvane::Inputs in;
  if (!engine->engine.heardControls(in)) return 0;
  for (int id = 0; values != nullptr && id < std::min(count, solvane::kControls); ++id) {
    values[id] = solvane::controlGet(in, id);
  }
  return solvane::kControls;
}

int solvane_engine_tape_taken(solvane::EngineHost* engine, int control) {
  return engine->engine.tapeTaken(control) ? 1 : 0;
}

int solvane_engine_play_tape(solvane::EngineHost* engine, const solvane::Tape* tape, int fromDeck, int toDeck) {
  // The unsigned casts reject negative decks along with any at or past kDecks, and a tape is never
  // played onto the deck it was taken from.
  if (tape == nullptr || static_cast<unsigned>(fromDeck) >= solvane::kDecks ||
      static_cast<unsigned>(toDeck) >= solvane::kDecks || fromDeck == toDeck) {
    return 0;
  }
  solvane::Inputs heard;
  if (!engine->engine.heardControls(heard)) return 0;
  // The script starts from the fromDeck side of the controls heard now, and a null script plays
  // nothing.
  auto script = solvane::liveTape(*tape, fromDeck, toDeck, heard.side[fromDeck]);
  return script != nullptr ? engine->engine.playTape(std::move(script)) : 0;
}

// Handing playTape no script stops the current tape.
int solvane_engine_stop_tape(solvane::EngineHost* engine) { return engine->engine.playTape(nullptr); }

int solvane_engine_tape_status(solvane::EngineHost* engine, int id, int64_t* elapsed) {
  int64_t frames = 0;
  const int status = engine->engine.tapeStatus(static_cast<unsigned>(id), frames);
  if (elapsed != nullptr) *elapsed = frames;
  return status;
}
