/*
 * Gives the engine, its tracks and its control table a flat function interface by forwarding each
 * call to the EngineHost's engine or to the Track. solvane_engine_create builds an EngineHost on
 * the caller's backend without owning that backend, and solvane_engine_destroy deletes it. Tracks
 * come from solvane_track_new and are then passed to append, finish, retain, release and the stem
 * calls.
 */
#include "jni/engine_api.h"

#include <new>

#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"
#include "jni/engine_host.h"

using solvane::EngineHost;
using solvane::Track;

EngineHost* solvane_engine_create(solvane::Backend* backend) { return new EngineHost(backend, nullptr); }

void solvane_engine_destroy(EngineHost* engine) { delete engine; }

solvane::Outputs* solvane_engine_outputs(EngineHost* engine) { return &engine->outputs; }

void solvane_engine_load(EngineHost* engine, int deck, Track* track) { engine->engine.load(deck, track); }

void solvane_engine_command(EngineHost* engine, int deck, int code, int arg, float value) {
  // The immediate form passes 0 as the time argument that solvane_engine_command_at supplies
  // explicitly.
  engine->engine.command(deck, code, arg, value, 0);
}

void solvane_engine_command_at(EngineHost* engine, int deck, int code, int arg, float value, int64_t at) {
  engine->engine.command(deck, code, arg, value, at);
}

void solvane_engine_mix(EngineHost* engine, int type, int index, float value) { engine->engine.setMix(type, index, value); }

void solvane_engine_deck_status(EngineHost* engine, int deck, solvane_deck_status* out) { *out = engine->engine.status(deck); }

Track* solvane_track_new(int64_t frames, int rate, double bpm, double firstBeatMs) {
  return Track::create(frames, rate, bpm, firstBeatMs);
}

void solvane_track_set_grid(Track* track, double bpm, double firstBeatMs) {
  if (track != nullptr) track->setGrid(bpm, firstBeatMs);
}

int64_t solvane_track_append(Track* track, const int16_t* frames, int64_t count) {
  // A null buffer or a negative count adds nothing and returns 0 before append is reached.
  if (frames == nullptr || count < 0) return 0;
  return track->append(frames, count);
}

void solvane_track_finish(Track* track) { track->finish(); }
void solvane_track_retain(Track* track) { track->retain(); }
void solvane_track_release(Track* track) { track->release(); }

bool solvane_track_expect_stems(Track* track, unsigned mask) { return track->expectStems(mask); }

bool solvane_track_attach_stem(Track* track, int index, Track* stem) {
  // A null stem fails without calling attachStem.
  return stem != nullptr && track->attachStem(index, stem);
}

Track* solvane_track_stem(Track* track, int index) { return track->stem(index); }

int64_t solvane_track_id(const Track* track) { return track != nullptr ? track->id() : 0; }

int solvane_controls() { return solvane::kControls; }

int solvane_control_of(int control, int* type, int* index) {
  const long long packed = solvane::controlId(control);
  // controlId packs the type in the low 32 bits and the index in the high 32 bits, so a packed
  // value of 0x0000000300000002 gives type 2 and index 3.
  const int t = static_cast<int>(static_cast<uint32_t>(packed & 0xFFFFFFFF));
  const int i = static_cast<int>(packed >> 32);
  if (type != nullptr) *type = t;
  if (index != nullptr) *index = i;
  // The index is returned even when both out-pointers are null.
  return i;
}
