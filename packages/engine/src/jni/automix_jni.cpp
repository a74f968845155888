// JNI adapters of NativeEngine's automix methods: argument conversion only.
#include <jni.h>

#include <algorithm>
#include <vector>

#include "automix/track_map.h"
#include "jni/automix_api.h"
#include "jni/jni_util.h"

using solvane::automix::AutoMix;
using solvane::jni::fromHandle;
using solvane::jni::lengthOf;
using solvane::jni::toHandle;
using solvane::jni::toJava;

// Prefixes the name with the JNI symbol of NativeEngine in com.dorovivar.app.audio with C linkage,
// so automixStep declares Java_com_dorovivar_app_audio_NativeEngine_automixStep; each adapter
// takes a jclass, as a static native method does.
#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_audio_NativeEngine_##name

namespace {

// Writes the calling thread's last actions, five doubles each, as far as whole actions fit,
// in chunks so that no array as large as the caller's is needed here.
void writeActions(JNIEnv* env, jdoubleArray out) {
  int n = 0;
  const solvane_automix_action* actions = solvane_automix_last_actions(&n);
  // Only whole actions are written: a 23-double array takes 4, and the doubles after them are left
  // untouched.
  const int fit = std::min(n, lengthOf(env, out) / kAutomixActionDoubles);
  constexpr int kChunk = 64;
  double chunk[kChunk * kAutomixActionDoubles];
  // Example: 130 actions that fit go out as chunks of 64, 64 and 2, through a 320-double stack
  // buffer.
  for (int first = 0; first < fit; first += kChunk) {
    const int count = std::min(kChunk, fit - first);
    for (int i = 0; i < count; ++i) solvane_automix_action_to_doubles(actions[first + i], chunk + i * kAutomixActionDoubles);
    env->SetDoubleArrayRegion(out, first * kAutomixActionDoubles, count * kAutomixActionDoubles, chunk);
  }
}

template <class T, class Array>
bool copyIn(JNIEnv* env, Array array, jsize count, std::vector<T>& out) {
  // A short array returns false and leaves `out` as it was.
  if (lengthOf(env, array) < count) return false;
  out.resize(static_cast<size_t>(count));
  if constexpr (std::is_same_v<Array, jfloatArray>) {
    env->GetFloatArrayRegion(array, 0, count, out.data());
  } else {
    // Java bytes are copied unchanged into the unsigned vector.
    env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte*>(out.data()));
  }
  return true;
}

}  // namespace

EXPORT(jlong, automixCreate)(JNIEnv*, jclass) { return toHandle(solvane_automix_create()); }

EXPORT(void, automixDestroy)(JNIEnv*, jclass, jlong automix) { solvane_automix_destroy(fromHandle<AutoMix>(automix)); }

EXPORT(void, automixEnable)(JNIEnv*, jclass, jlong automix, jboolean on) {
  solvane_automix_enable(fromHandle<AutoMix>(automix), on != JNI_FALSE);
}

EXPORT(jboolean, automixMixNow)(JNIEnv*, jclass, jlong automix) {
  return toJava(solvane_automix_mix_now(fromHandle<AutoMix>(automix)));
}

EXPORT(jint, automixStep)(JNIEnv* env, jclass, jlong automix, jdoubleArray input, jdoubleArray actions) {
  // Too short an input returns 0 without stepping and without touching `actions`.
  if (lengthOf(env, input) < kAutomixInputDoubles) return 0;
  double values[kAutomixInputDoubles];
  env->GetDoubleArrayRegion(input, 0, kAutomixInputDoubles, values);
  solvane_automix_input in;
  solvane_automix_input_from_doubles(values, &in);
  // Null and 0 make step only count; writeActions then reads the same thread's action list, so
  // both calls must run on this thread. The returned count may exceed what fits.
  const int n = solvane_automix_step(fromHandle<AutoMix>(automix), &in, nullptr, 0);
  writeActions(env, actions);
  return n;
}

EXPORT(jint, automixOff)(JNIEnv* env, jclass, jlong automix, jdoubleArray actions) {
  // Same as in automixStep: count here, copy from the thread's list.
  const int n = solvane_automix_off(fromHandle<AutoMix>(automix), nullptr, 0);
  writeActions(env, actions);
  return n;
}

EXPORT(void, automixStatus)(JNIEnv* env, jclass, jlong automix, jdoubleArray out, jbyteArray text) {
  solvane_automix_status s;
  solvane_automix_get_status(fromHandle<AutoMix>(automix), &s);
  const double values[6] = {static_cast<double>(s.state), static_cast<double>(s.from), static_cast<double>(s.to),
                            s.beatsUntil, s.progress, static_cast<double>(s.generation)};
  const jsize length = lengthOf(env, out);
  // Six doubles: state, from, to, beatsUntil, progress, generation; a 5-double array gets all but
  // generation and a shorter one gets nothing.
  if (length >= 5) env->SetDoubleArrayRegion(out, 0, length >= 6 ? 6 : 5, values);
  if (text != nullptr) {
    // At most the record's text size is copied, fewer when the array is shorter; a full-size array
    // receives the NUL-terminated text.
    const jsize bytes = std::min<jsize>(lengthOf(env, text), sizeof s.text);
    env->SetByteArrayRegion(text, 0, bytes, reinterpret_cast<const jbyte*>(s.text));
  }
}

EXPORT(jint, automixOptions)(JNIEnv* env, jclass, jlong automix, jdoubleArray info, jbyteArray names,
                             jbyteArray stems) {
  // How many options all three arrays can hold: 4 doubles, 32 name bytes and 128 stem bytes each,
  // at most 4. Example: lengths 8, 128 and 512 give 2.
  const int n = std::min({lengthOf(env, info) / 4, lengthOf(env, names) / 32, lengthOf(env, stems) / 128,
                          static_cast<jsize>(kAutomixMostOptions)});
  if (n < 1) return 0;
  solvane_automix_option options[kAutomixMostOptions];
  const int count = solvane_automix_options(fromHandle<AutoMix>(automix), options, n);
  // Unlike step and off, this returns how many were written, not how many are published.
  const int written = std::min(n, count);
  for (int i = 0; i < written; ++i) {
    const solvane_automix_option& o = options[i];
    const double values[4] = {static_cast<double>(o.technique), o.length, o.wait, o.chosen != 0 ? 1.0 : 0.0};
    env->SetDoubleArrayRegion(info, 4 * i, 4, values);
    env->SetByteArrayRegion(names, 32 * i, 32, reinterpret_cast<const jbyte*>(o.name));
    env->SetByteArrayRegion(stems, 128 * i, 128, reinterpret_cast<const jbyte*>(o.stems));
  }
  return std::max(written, 0);
}

EXPORT(void, automixPick)(JNIEnv*, jclass, jlong automix, jint technique) {
  solvane_automix_pick(fromHandle<AutoMix>(automix), technique);
}

EXPORT(void, automixSetMap)(JNIEnv* env, jclass, jlong automix, jint deck, jint track, jdouble bpm, jdouble firstBeatMs,
                            jint beatsPerBar, jint count, jfloatArray c0, jfloatArray c1, jfloatArray c2,
                            jfloatArray c3, jfloatArray c4, jbyteArray kinds, jbyteArray marks, jbyteArray stems) {
  AutoMix* handle = fromHandle<AutoMix>(automix);
  std::vector<float> curves[solvane::automix::TrackMap::kCurves];
  std::vector<unsigned char> kindBytes;
  std::vector<unsigned char> markBytes;
  std::vector<unsigned char> stemBytes;
  const jfloatArray curveArrays[] = {c0, c1, c2, c3, c4};
  // Beyond the most points a map may have nothing is copied: the map is refused anyway.
  bool valid = count >= 1 && count <= solvane::automix::TrackMap::kMostPoints;
  for (int c = 0; valid && c < solvane::automix::TrackMap::kCurves; ++c) {
    valid = copyIn(env, curveArrays[c], count, curves[c]);
  }
  valid = valid && copyIn(env, kinds, count, kindBytes) && copyIn(env, marks, count, markBytes);
  // Any missing or short curve, kind or mark array clears the deck's map.
  if (!valid) {
    solvane_automix_clear_map(handle, deck);
    return;
  }
  // Stems are optional: a missing or short stems array passes null instead of failing the map.
  const bool withStems = copyIn(env, stems, 4 * count, stemBytes);
  solvane_automix_set_map(handle, deck, track, bpm, firstBeatMs, beatsPerBar, count, curves[0].data(), curves[1].data(),
                          curves[2].data(), curves[3].data(), curves[4].data(), kindBytes.data(), markBytes.data(),
                          withStems ? stemBytes.data() : nullptr);
}

EXPORT(void, automixClearMap)(JNIEnv*, jclass, jlong automix, jint deck) {
  solvane_automix_clear_map(fromHandle<AutoMix>(automix), deck);
}

EXPORT(jboolean, automixSetTape)(JNIEnv* env, jclass, jlong automix, jint fromTrack, jint toTrack, jdoubleArray tape,
                                 jboolean use) {
  double values[3];
  // Fewer than 3 doubles passes null, which clears the held tape.
  const bool given = lengthOf(env, tape) >= 3;
  if (given) env->GetDoubleArrayRegion(tape, 0, 3, values);
  return toJava(solvane_automix_set_tape(fromHandle<AutoMix>(automix), fromTrack, toTrack, given ? values : nullptr,
                                         use != JNI_FALSE));
}
