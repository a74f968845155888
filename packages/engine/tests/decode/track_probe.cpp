// Test-only JNI library: lets JVM tests read back the samples that the engine library decoded
// into a track. It shares no code with the engine library, only the track's layout.
#include <jni.h>

#include <algorithm>

#include "core/track.h"

extern "C" JNIEXPORT jlong JNICALL Java_com_dorovivar_app_audio_TrackProbe_samples(JNIEnv* env, jclass, jlong handle,
                                                                                   jshortArray out) {
  const auto* track = reinterpret_cast<const solvane::Track*>(static_cast<intptr_t>(handle));
  if (track == nullptr || out == nullptr) return -1;
  const long long filled = track->filled();
  const jsize count = static_cast<jsize>(std::min<long long>(2 * filled, env->GetArrayLength(out)));
  env->SetShortArrayRegion(out, 0, count, track->samples());
  return filled;
}
