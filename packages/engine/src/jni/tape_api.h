#pragma once

// The flat interface of tapes and of the engine's control log, under the JNI adapters.
// Internal to the library: hidden, and called only by the adapters and the tests.

#include <cstdint>

namespace solvane {
struct EngineHost;
struct Tape;
struct TapeInfo;
}  // namespace solvane

// The control values of the block being heard, control by control, into values[0, count)
// (when values is not null); 139, or 0 when they could not be read.
int solvane_engine_heard_controls(solvane::EngineHost* engine, float* values, int count);
// 1 when the user took `control` over from the tape playing, else 0.
int solvane_engine_tape_taken(solvane::EngineHost* engine, int control);
// Replays `tape` live on the engine decks fromDeck and toDeck; the new tape id, or 0 when the
// tape is null, the decks are not two of 0-3, the heard controls cannot be read or the tape's
// start does not read.
int solvane_engine_play_tape(solvane::EngineHost* engine, const solvane::Tape* tape, int fromDeck, int toDeck);
// Stops the replay; returns 0.
int solvane_engine_stop_tape(solvane::EngineHost* engine);
// The status of replay `id` (0 none or unknown, 1 waiting, 2 playing, 3 past its end); the
// heard replay's elapsed frames into *elapsed when it is not null.
int solvane_engine_tape_status(solvane::EngineHost* engine, int id, int64_t* elapsed);

void solvane_tape_destroy(solvane::Tape* tape);
// The header into *info; returns the stems mask.
int solvane_tape_get_info(const solvane::Tape* tape, solvane::TapeInfo* info);
// Each returns the array's length and copies up to `cap` values into dst when dst is not null.
int64_t solvane_tape_start(const solvane::Tape* tape, double* dst, int64_t cap);
int64_t solvane_tape_ops(const solvane::Tape* tape, double* dst, int64_t cap);
int64_t solvane_tape_loads(const solvane::Tape* tape, double* dst, int64_t cap);
// 2n level values into out; false unless 1 <= n <= 4096.
bool solvane_tape_levels(const solvane::Tape* tape, int n, float* out);
// A tape from stored arrays, or null.
solvane::Tape* solvane_tape_create_loads(const solvane::TapeInfo* info, const double* start, int64_t nStart,
                                         const double* ops, int64_t nOps, const double* loads, int64_t nLoads);
solvane::Tape* solvane_tape_create(const solvane::TapeInfo* info, const double* start, int64_t nStart,
                                   const double* ops, int64_t nOps);
