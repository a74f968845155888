// JNI adapters of NativeEngine's control log and tape methods: argument conversion only.
#include <jni.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "jni/jni_util.h"
#include "jni/tape_api.h"
#include "tape/tape_build.h"
#include "tape/tape_info.h"

using solvane::EngineHost;
using solvane::Tape;
using solvane::jni::fromHandle;
using solvane::jni::lengthOf;
using solvane::jni::toHandle;
using solvane::jni::toJava;

// JNI binds each static native method by this mangled name, so the name argument must match the
// Java method exactly.
#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_audio_NativeEngine_##name

namespace {

// A tape array as a new Java array: `fill` gives the length for a null destination and copies
// otherwise. Null when the JVM cannot make it.
template <class Fill>
jdoubleArray newArray(JNIEnv* env, Fill fill) {
  // fill runs twice: first with a null destination to learn the length, then into a vector of that
  // size. A negative length, or one too long for a Java array, gives null.
  const int64_t length = fill(nullptr, 0);
  if (length < 0 || length > std::numeric_limits<jsize>::max()) return nullptr;
  std::vector<double> values(static_cast<size_t>(length));
  fill(values.data(), length);
  jdoubleArray out = env->NewDoubleArray(static_cast<jsize>(length));
  // A length of 0 returns an empty Java array, not null.
  if (out != nullptr && length > 0) env->SetDoubleArrayRegion(out, 0, static_cast<jsize>(length), values.data());
  return out;
}

std::vector<double> copyIn(JNIEnv* env, jdoubleArray array) {
  // An empty array skips GetDoubleArrayRegion and yields an empty vector.
  std::vector<double> values(static_cast<size_t>(lengthOf(env, array)));
  if (!values.empty()) env->GetDoubleArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return values;
}

}  // namespace

EXPORT(jboolean, heardControls)(JNIEnv* env, jclass, jlong engine, jfloatArray values) {
  // At most kControls values are requested. A longer Java array keeps its tail unchanged.
  const int n = std::min<int>(lengthOf(env, values), solvane::kControls);
  std::vector<float> heard(static_cast<size_t>(n), 0.0f);
  // A failed read returns false and writes nothing into values.
  if (solvane_engine_heard_controls(fromHandle<EngineHost>(engine), heard.data(), n) == 0) return JNI_FALSE;
  if (n > 0) env->SetFloatArrayRegion(values, 0, n, heard.data());
  return JNI_TRUE;
}

EXPORT(jboolean, tapeTaken)(JNIEnv*, jclass, jlong engine, jint control) {
  return toJava(solvane_engine_tape_taken(fromHandle<EngineHost>(engine), control) != 0);
}

EXPORT(jint, playTape)(JNIEnv*, jclass, jlong engine, jlong tape, jint fromDeck, jint toDeck) {
  return solvane_engine_play_tape(fromHandle<EngineHost>(engine), fromHandle<Tape>(tape), fromDeck, toDeck);
}

EXPORT(jint, stopTape)(JNIEnv*, jclass, jlong engine) { return solvane_engine_stop_tape(fromHandle<EngineHost>(engine)); }

EXPORT(jint, tapeStatus)(JNIEnv* env, jclass, jlong engine, jint id, jlongArray elapsed) {
  int64_t frames = 0;
  const int status = solvane_engine_tape_status(fromHandle<EngineHost>(engine), id, &frames);
  // elapsed is optional. An empty array still gets the status back, and frames stays 0 unless the
  // engine writes it.
  if (lengthOf(env, elapsed) > 0) {
    const jlong value = frames;
    env->SetLongArrayRegion(elapsed, 0, 1, &value);
  }
  return status;
}

EXPORT(void, tapeDestroy)(JNIEnv*, jclass, jlong tape) { solvane_tape_destroy(fromHandle<Tape>(tape)); }

EXPORT(void, tapeInfo)(JNIEnv* env, jclass, jlong tape, jdoubleArray info) {
  // A short info array returns with nothing written.
  if (lengthOf(env, info) < solvane::kInfoValues) return;
  solvane::TapeInfo header;
  solvane_tape_get_info(fromHandle<Tape>(tape), &header);
  double values[solvane::kInfoValues];
  // The header is flattened into kInfoValues doubles with infoToValues, the counterpart of the
  // infoFromValues call in tapeCreate.
  solvane::infoToValues(header, values);
  env->SetDoubleArrayRegion(info, 0, solvane::kInfoValues, values);
}

EXPORT(jdoubleArray, tapeStart)(JNIEnv* env, jclass, jlong tape) {
  const Tape* t = fromHandle<Tape>(tape);
  // The lambda captures the tape pointer so that newArray can call the getter twice, once for the
  // length and once for the data.
  return newArray(env, [t](double* dst, int64_t cap) { return solvane_tape_start(t, dst, cap); });
}

EXPORT(jdoubleArray, tapeOps)(JNIEnv* env, jclass, jlong tape) {
  const Tape* t = fromHandle<Tape>(tape);
  return newArray(env, [t](double* dst, int64_t cap) { return solvane_tape_ops(t, dst, cap); });
}

EXPORT(jdoubleArray, tapeLoads)(JNIEnv* env, jclass, jlong tape) {
  const Tape* t = fromHandle<Tape>(tape);
  return newArray(env, [t](double* dst, int64_t cap) { return solvane_tape_loads(t, dst, cap); });
}

EXPORT(jboolean, tapeLevels)(JNIEnv* env, jclass, jlong tape, jfloatArray out) {
  // Each level takes two floats, so a 9-float array asks for 4 levels and leaves the last float
  // untouched.
  const jsize n = lengthOf(env, out) / 2;
  if (n < 1) return JNI_FALSE;
  std::vector<float> levels(2 * static_cast<size_t>(n));
  // solvane_tape_levels refuses more than 4096 levels, and this adapter then returns false with
  // out untouched.
  if (!solvane_tape_levels(fromHandle<Tape>(tape), n, levels.data())) return JNI_FALSE;
  env->SetFloatArrayRegion(out, 0, 2 * n, levels.data());
  return JNI_TRUE;
}

EXPORT(jlong, tapeCreate)(JNIEnv* env, jclass, jdoubleArray info, jdoubleArray start, jdoubleArray ops,
                          jdoubleArray loads) {
  // All four arrays are required, even an empty loads array. Any null returns handle 0.
  if (info == nullptr || start == nullptr || ops == nullptr || loads == nullptr) return 0;
  if (lengthOf(env, info) < solvane::kInfoValues) return 0;
  // Arrays too long for a tape are refused before they are copied.
  if (lengthOf(env, start) > solvane::kMostStartValues || lengthOf(env, ops) > solvane::kMostOpValues ||
      lengthOf(env, loads) > solvane::kMostLoadValues) {
    return 0;
  }
  double header[solvane::kInfoValues];
  // Only the first kInfoValues doubles of info are read; any extra values are ignored.
  env->GetDoubleArrayRegion(info, 0, solvane::kInfoValues, header);
  const solvane::TapeInfo fields = solvane::infoFromValues(header);
  const std::vector<double> s = copyIn(env, start), o = copyIn(env, ops), l = copyIn(env, loads);
  // Ownership of the new tape passes to the Java handle, which tapeDestroy frees.
  return toHandle(solvane_tape_create_loads(&fields, s.data(), static_cast<int64_t>(s.size()), o.data(),
                                            static_cast<int64_t>(o.size()), l.data(), static_cast<int64_t>(l.size())));
}
