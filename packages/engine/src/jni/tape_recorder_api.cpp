/*
 * A null-tolerant layer over TapeRecorder: each function checks its pointer and forwards to the
 * member, so a null handle does nothing, reads as not recording or yields null. Allocation failure
 * in create and take is reported as null rather than thrown, and take hands ownership of the new
 * Tape to the caller.
 */
#include "jni/tape_recorder_api.h"

#include <memory>
#include <new>

#include "jni/engine_host.h"
#include "tape/tape.h"
#include "tape/tape_recorder.h"

using solvane::Tape;
using solvane::TapeRecorder;

TapeRecorder* solvane_tape_recorder_create(solvane::EngineHost* engine) {
  if (engine == nullptr) return nullptr;
  // bad_alloc is caught so that running out of memory gives the caller null instead of an
  // exception.
  try {
    return new TapeRecorder(engine->engine);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void solvane_tape_recorder_destroy(TapeRecorder* recorder) { delete recorder; }

void solvane_tape_recorder_step(TapeRecorder* recorder, bool suppress) {
  if (recorder != nullptr) recorder->step(suppress);
}

void solvane_tape_recorder_record(TapeRecorder* recorder, bool on) {
  if (recorder != nullptr) recorder->record(on);
}

bool solvane_tape_recorder_recording(const TapeRecorder* recorder) {
  return recorder != nullptr && recorder->recording;
}

Tape* solvane_tape_recorder_take(TapeRecorder* recorder) {
  // The empty check comes first, so nothing is allocated when no tape is waiting.
  if (recorder == nullptr || recorder->tapes.empty()) return nullptr;
  // nothrow new gives null on failure; the unique_ptr frees the Tape when take fails, and release
  // gives it up only on success.
  auto tape = std::unique_ptr<Tape>(new (std::nothrow) Tape);
  if (tape == nullptr || !recorder->take(*tape)) return nullptr;
  return tape.release();
}
