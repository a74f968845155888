// JNI adapters of NativeEngine's engine, track and control methods: argument conversion only.
#include <jni.h>

#include "jni/engine_api.h"
#include "jni/jni_util.h"
#include "output/system_backend.h"

using solvane::EngineHost;
using solvane::Track;
using solvane::jni::fromHandle;
using solvane::jni::toHandle;

// Expands to the exported JNI symbol of NativeEngine's static native method `name`, which receives
// the class rather than an instance.
#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_audio_NativeEngine_##name

// The engine plays on the system backend, which the EngineHost does not own.
EXPORT(jlong, create)(JNIEnv*, jclass) { return toHandle(solvane_engine_create(solvane::systemBackend())); }

EXPORT(void, destroy)(JNIEnv*, jclass, jlong engine) { solvane_engine_destroy(fromHandle<EngineHost>(engine)); }

EXPORT(jlong, newTrack)(JNIEnv*, jclass, jlong frames, jint rate, jdouble bpm, jdouble firstBeatMs) {
  return toHandle(solvane_track_new(frames, rate, bpm, firstBeatMs));
}

EXPORT(void, setGrid)(JNIEnv*, jclass, jlong track, jdouble bpm, jdouble firstBeatMs) {
  solvane_track_set_grid(fromHandle<Track>(track), bpm, firstBeatMs);
}

EXPORT(jlong, append)(JNIEnv* env, jclass, jlong track, jobject pcm, jint frames) {
  if (frames < 0) return 0;
  // Each frame is two 16-bit samples, or 4 bytes, so 256 frames need a direct buffer of at least
  // 1024 bytes. The product is taken in long long so that a large jint count cannot overflow. A
  // non-direct or shorter buffer appends nothing and returns 0.
  const void* data = solvane::jni::directBuffer(env, pcm, static_cast<long long>(frames) * 4);
  if (data == nullptr) return 0;
  return solvane_track_append(fromHandle<Track>(track), static_cast<const int16_t*>(data), frames);
}

EXPORT(void, finish)(JNIEnv*, jclass, jlong track) { solvane_track_finish(fromHandle<Track>(track)); }
EXPORT(void, retain)(JNIEnv*, jclass, jlong track) { solvane_track_retain(fromHandle<Track>(track)); }
EXPORT(void, release)(JNIEnv*, jclass, jlong track) { solvane_track_release(fromHandle<Track>(track)); }

EXPORT(jboolean, expectStems)(JNIEnv*, jclass, jlong track, jint mask) {
  // The Java int's bits are kept as the unsigned stem mask, so a negative int sets the high bit.
  return solvane::jni::toJava(solvane_track_expect_stems(fromHandle<Track>(track), static_cast<unsigned>(mask)));
}

// The handle is the stem Track's address, or 0 when the stem call yields null.
EXPORT(jlong, stemOf)(JNIEnv*, jclass, jlong track, jint index) {
  return toHandle(solvane_track_stem(fromHandle<Track>(track), index));
}

EXPORT(jboolean, attachStem)(JNIEnv*, jclass, jlong track, jint index, jlong stem) {
  return solvane::jni::toJava(solvane_track_attach_stem(fromHandle<Track>(track), index, fromHandle<Track>(stem)));
}

// A zero handle gives id 0.
EXPORT(jlong, trackId)(JNIEnv*, jclass, jlong track) { return solvane_track_id(fromHandle<Track>(track)); }

EXPORT(void, load)(JNIEnv*, jclass, jlong engine, jint deck, jlong track) {
  solvane_engine_load(fromHandle<EngineHost>(engine), deck, fromHandle<Track>(track));
}

EXPORT(void, command)(JNIEnv*, jclass, jlong engine, jint deck, jint code, jint arg, jfloat value) {
  solvane_engine_command(fromHandle<EngineHost>(engine), deck, code, arg, value);
}

EXPORT(void, commandAt)(JNIEnv*, jclass, jlong engine, jint deck, jint code, jint arg, jfloat value, jlong at) {
  solvane_engine_command_at(fromHandle<EngineHost>(engine), deck, code, arg, value, at);
}

EXPORT(void, mix)(JNIEnv*, jclass, jlong engine, jint type, jint index, jfloat value) {
  solvane_engine_mix(fromHandle<EngineHost>(engine), type, index, value);
}

EXPORT(void, deckStatus)(JNIEnv* env, jclass, jlong engine, jint deck, jdoubleArray out) {
  solvane_deck_status s;
  solvane_engine_deck_status(fromHandle<EngineHost>(engine), deck, &s);
  auto b = [](bool x) { return x ? 1.0 : 0.0; };
  // The status is flattened into 23 doubles, with booleans as 1.0 or 0.0 and the loop magnitude
  // divided by 64.
  const double values[23] = {s.position, s.speed, b(s.running), b(s.ended), s.syncRate, s.speedWithNudge,
                             s.hotCues[0], s.hotCues[1], s.hotCues[2], s.hotCues[3], s.hotCues[4], s.hotCues[5],
                             s.hotCues[6], s.hotCues[7], b(s.loadCurrent), s.loopMagnitude / 64.0, s.loopStart,
                             b(s.synced), b(s.leader), s.loopLength, b(s.manualLoop), s.loopIn, b(s.hasSavedLoop)};
  // A null array has length 0, so no group is written.
  const jsize length = solvane::jni::lengthOf(env, out);
  // Groups are written whole or not at all.
  constexpr jsize kGroups[][2] = {{0, 6}, {6, 14}, {14, 15}, {15, 17}, {17, 18}, {18, 19}, {19, 23}};
  // A group is written only when the array reaches its end. A 15-long array therefore gets
  // position through the hot cues and the load flag, and nothing from index 15 on.
  for (const auto& g : kGroups) solvane::jni::writeGroup(env, out, length, values, g[0], g[1]);
}

EXPORT(jint, controls)(JNIEnv*, jclass) { return solvane_controls(); }

EXPORT(void, controlOf)(JNIEnv* env, jclass, jint control, jintArray out) {
  int type = 0;
  int index = 0;
  // The lookup runs before the length check, but the array is written only when it can hold both
  // the type and the index.
  solvane_control_of(control, &type, &index);
  if (solvane::jni::lengthOf(env, out) < 2) return;
  const jint values[2] = {type, index};
  env->SetIntArrayRegion(out, 0, 2, values);
}
