#pragma once

// The flat interface of the engine, tracks and controls, under the JNI adapters.
// Internal to the library: hidden, and called only by the adapters and the tests.

#include <cstdint>

#include "core/deck_status.h"

namespace solvane {
class Backend;
class Outputs;
class Track;
struct EngineHost;
}  // namespace solvane

// An engine handle is an EngineHost: the engine with its outputs on `backend`.
solvane::EngineHost* solvane_engine_create(solvane::Backend* backend);
void solvane_engine_destroy(solvane::EngineHost* engine);
solvane::Outputs* solvane_engine_outputs(solvane::EngineHost* engine);
void solvane_engine_load(solvane::EngineHost* engine, int deck, solvane::Track* track);
void solvane_engine_command(solvane::EngineHost* engine, int deck, int code, int arg, float value);
void solvane_engine_command_at(solvane::EngineHost* engine, int deck, int code, int arg, float value, int64_t at);
void solvane_engine_mix(solvane::EngineHost* engine, int type, int index, float value);
void solvane_engine_deck_status(solvane::EngineHost* engine, int deck, solvane_deck_status* out);

solvane::Track* solvane_track_new(int64_t frames, int rate, double bpm, double firstBeatMs);
void solvane_track_set_grid(solvane::Track* track, double bpm, double firstBeatMs);
int64_t solvane_track_append(solvane::Track* track, const int16_t* frames, int64_t count);
void solvane_track_finish(solvane::Track* track);
void solvane_track_retain(solvane::Track* track);
void solvane_track_release(solvane::Track* track);
bool solvane_track_expect_stems(solvane::Track* track, unsigned mask);
bool solvane_track_attach_stem(solvane::Track* track, int index, solvane::Track* stem);
solvane::Track* solvane_track_stem(solvane::Track* track, int index);
int64_t solvane_track_id(const solvane::Track* track);

int solvane_controls();
int solvane_control_of(int control, int* type, int* index);
