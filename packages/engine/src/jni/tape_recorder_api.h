#pragma once

// The flat interface of the tape recorder, under the JNI adapters. Internal to the library.

namespace solvane {
struct EngineHost;
struct Tape;
class TapeRecorder;
}  // namespace solvane

// A recorder of the engine's tapes; switches the engine's control log on. Null when out of memory.
solvane::TapeRecorder* solvane_tape_recorder_create(solvane::EngineHost* engine);
// Frees the recorder and what it holds; null is ignored. The log stays on.
void solvane_tape_recorder_destroy(solvane::TapeRecorder* recorder);
void solvane_tape_recorder_step(solvane::TapeRecorder* recorder, bool suppress);
void solvane_tape_recorder_record(solvane::TapeRecorder* recorder, bool on);
bool solvane_tape_recorder_recording(const solvane::TapeRecorder* recorder);
// The oldest finished tape as a new Tape the caller owns (solvane_tape_destroy), or null.
solvane::Tape* solvane_tape_recorder_take(solvane::TapeRecorder* recorder);
