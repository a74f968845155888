// JNI adapters of NativeEngine's tape recorder methods: argument conversion only.
#include <jni.h>

#include "jni/jni_util.h"
#include "jni/tape_recorder_api.h"

using solvane::EngineHost;
using solvane::TapeRecorder;
using solvane::jni::fromHandle;
using solvane::jni::toHandle;
using solvane::jni::toJava;

// Joins the Java method name onto the JNI symbol prefix, so each definition below is the C-linkage
// native for that WinNative-style lookup of NativeEngine.name.
#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_audio_NativeEngine_##name

// The engine arrives as a jlong handle; a failed create comes back through toHandle from a null
// recorder.
EXPORT(jlong, tapeRecorderCreate)(JNIEnv*, jclass, jlong engine) {
  return toHandle(solvane_tape_recorder_create(fromHandle<EngineHost>(engine)));
}

EXPORT(void, tapeRecorderDestroy)(JNIEnv*, jclass, jlong recorder) {
  solvane_tape_recorder_destroy(fromHandle<TapeRecorder>(recorder));
}

EXPORT(void, tapeRecorderStep)(JNIEnv*, jclass, jlong recorder, jboolean suppress) {
  // Only exactly JNI_TRUE counts as true; any other jboolean value gives false.
  solvane_tape_recorder_step(fromHandle<TapeRecorder>(recorder), suppress == JNI_TRUE);
}

EXPORT(void, tapeRecorderRecord)(JNIEnv*, jclass, jlong recorder, jboolean on) {
  solvane_tape_recorder_record(fromHandle<TapeRecorder>(recorder), on == JNI_TRUE);
}

EXPORT(jboolean, tapeRecorderRecording)(JNIEnv*, jclass, jlong recorder) {
  return toJava(solvane_tape_recorder_recording(fromHandle<TapeRecorder>(recorder)));
}

EXPORT(jlong, tapeRecorderTake)(JNIEnv*, jclass, jlong recorder) {
  // The handle owns a new Tape, which the header says is freed with solvane_tape_destroy.
  return toHandle(solvane_tape_recorder_take(fromHandle<TapeRecorder>(recorder)));
}
