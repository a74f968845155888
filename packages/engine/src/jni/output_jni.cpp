// JNI adapters of NativeEngine's output methods: argument conversion only.
#include <jni.h>

#include <vector>

#include "jni/engine_api.h"
#include "jni/jni_util.h"
#include "jni/output_api.h"

using solvane::EngineHost;
using solvane::Outputs;
using solvane::jni::fromHandle;
using solvane::jni::toHandle;

#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_audio_NativeEngine_##name

namespace {
constexpr int kStatusDoubles = 7;
constexpr int kLevelBytes = 6;
}  // namespace

// Returns a handle to the outputs of the engine behind `engine`; the adapters below that take
// `outputs` expect this value.
EXPORT(jlong, outputs)(JNIEnv*, jclass, jlong engine) {
  return toHandle(solvane_engine_outputs(fromHandle<EngineHost>(engine)));
}

// The Java ints are copied into a native vector before the call. An empty array skips
// GetIntArrayRegion, so configure receives a size of 0.
EXPORT(void, configure)(JNIEnv* env, jclass, jlong outputs, jintArray layout) {
  const jsize length = solvane::jni::lengthOf(env, layout);
  std::vector<jint> values(static_cast<size_t>(length));
  if (length > 0) env->GetIntArrayRegion(layout, 0, length, values.data());
  solvane_outputs_configure(fromHandle<Outputs>(outputs), values.data(), values.size());
}

EXPORT(void, maintain)(JNIEnv*, jclass, jlong outputs) { solvane_outputs_maintain(fromHandle<Outputs>(outputs)); }

EXPORT(jint, status)(JNIEnv* env, jclass, jlong outputs, jdoubleArray out) {
  // Only whole records that fit are counted: a 20-double array gives room 2 (20 / 7), and its last
  // six doubles are left untouched.
  const int room = solvane::jni::lengthOf(env, out) / kStatusDoubles;
  std::vector<solvane_output_status> records(static_cast<size_t>(room));
  // total counts every output and may exceed room. Only min(room, total) records are written back.
  // Returning total instead of the written count tells the caller when its array was too small.
  const int total = solvane_outputs_status(fromHandle<Outputs>(outputs), records.data(), room);
  for (int i = 0; i < std::min(room, total); ++i) {
    const solvane_output_status& s = records[static_cast<size_t>(i)];
    // Booleans become 1.0 or 0.0 so that one double array carries the whole record. Record i
    // starts at offset i × 7.
    const jdouble values[kStatusDoubles] = {static_cast<double>(s.device),
                                            static_cast<double>(s.resolvedDevice),
                                            s.running ? 1.0 : 0.0,
                                            s.master ? 1.0 : 0.0,
                                            s.latencyMs,
                                            s.lagMs,
                                            s.peakLagMs};
    env->SetDoubleArrayRegion(out, i * kStatusDoubles, kStatusDoubles, values);
  }
  return total;
}

EXPORT(void, setDelay)(JNIEnv*, jclass, jlong outputs, jdouble micros) {
  solvane_outputs_set_delay(fromHandle<Outputs>(outputs), micros);
}

EXPORT(jdouble, delay)(JNIEnv*, jclass, jlong outputs) { return solvane_outputs_delay(fromHandle<Outputs>(outputs)); }

// The jlong frame is reinterpreted as unsigned, so a negative Java value becomes a very large
// frame number.
EXPORT(jint, chirp)(JNIEnv*, jclass, jlong outputs, jint device, jint channel, jlong frame, jint seed) {
  return solvane_outputs_chirp(fromHandle<Outputs>(outputs), device, channel, static_cast<unsigned long long>(frame),
                               seed);
}

EXPORT(jint, timeline)(JNIEnv* env, jclass, jlong outputs, jdoubleArray out) {
  long long frame = 0;
  double time = 0;
  double rate = 0;
  // out needs room for frame, time and rate. A short array or a failed read returns 0 and leaves
  // out unchanged.
  if (solvane::jni::lengthOf(env, out) < 3 ||
      !solvane_outputs_timeline(fromHandle<Outputs>(outputs), &frame, &time, &rate)) {
    return 0;
  }
  // The frame becomes a double, which is exact only up to 2^53.
  const jdouble values[3] = {static_cast<double>(frame), time, rate};
  env->SetDoubleArrayRegion(out, 0, 3, values);
  return 1;
}

EXPORT(jint, levels)(JNIEnv* env, jclass, jlong outputs, jbyteArray out) {
  unsigned char bytes[kLevelBytes];
  // The levels are read into a stack buffer only when out can hold six bytes, and they are copied
  // only when the read succeeds.
  if (solvane::jni::lengthOf(env, out) < kLevelBytes || !solvane_outputs_levels(fromHandle<Outputs>(outputs), bytes)) {
    return 0;
  }
  env->SetByteArrayRegion(out, 0, kLevelBytes, reinterpret_cast<const jbyte*>(bytes));
  return 1;
}

EXPORT(void, setGain)(JNIEnv*, jclass, jlong outputs, jfloat gain, jdouble seconds) {
  solvane_outputs_set_gain(fromHandle<Outputs>(outputs), gain, seconds);
}

EXPORT(jboolean, started)(JNIEnv*, jclass, jlong outputs) {
  return solvane::jni::toJava(solvane_outputs_started(fromHandle<Outputs>(outputs)));
}

EXPORT(jlong, liveBlock)(JNIEnv*, jclass, jlong outputs) {
  return solvane_outputs_live_block(fromHandle<Outputs>(outputs));
}

// This adapter creates an engine rather than acting on one. It returns the new handle, or 0 for a
// null path or a path that cannot be converted.
EXPORT(jlong, createRecording)(JNIEnv* env, jclass, jstring wavPath) {
  if (wavPath == nullptr) return 0;
  // Creation runs between the get and the release, so path stays valid for the whole call. A null
  // from GetStringUTFChars leaves the JVM's pending exception to the Java caller.
  const char* path = env->GetStringUTFChars(wavPath, nullptr);
  if (path == nullptr) return 0;
  const jlong engine = toHandle(solvane_engine_create_recording(path));
  env->ReleaseStringUTFChars(wavPath, path);
  return engine;
}
