// JNI adapters of WinNative's platform services: argument conversion only.
#include <jni.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "jni/java_strings.h"
#include "jni/jni_util.h"
#include "jni/platform_api.h"

using solvane::Camera;
using solvane::SystemDecoder;
using solvane::jni::fromHandle;
using solvane::jni::lengthOf;
using solvane::jni::toHandle;

#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_WinNative_##name

namespace {

// The direct buffer's address and capacity; a heap buffer has no address.
void* addressOf(JNIEnv* env, jobject buffer, long long& capacity) {
  // Capacity is cleared first, so a null or non-direct buffer reaches the callee as a null address
  // with capacity 0.
  capacity = 0;
  if (buffer == nullptr) return nullptr;
  void* address = env->GetDirectBufferAddress(buffer);
  // GetDirectBufferAddress returns null for a buffer that is not direct, and capacity is asked
  // only when an address exists.
  if (address != nullptr) capacity = env->GetDirectBufferCapacity(buffer);
  return address;
}

}  // namespace

EXPORT(jlong, decoderOpen)(JNIEnv* env, jclass, jstring path, jlongArray info) {
  const std::optional<std::string> utf8 = solvane::jni::utf8Of(env, path);
  // A path that cannot be converted returns handle 0 without calling the decoder.
  if (!utf8) return 0;
  int rate = 0;
  int channels = 0;
  long long duration = 0;
  SystemDecoder* decoder = solvane_decoder_open(utf8->c_str(), &rate, &channels, &duration);
  // info is filled only after a successful open and only when it has at least three slots, in the
  // order rate, channels, duration; a shorter array is left untouched.
  if (decoder != nullptr && lengthOf(env, info) >= 3) {
    const jlong values[3] = {rate, channels, duration};
    env->SetLongArrayRegion(info, 0, 3, values);
  }
  return toHandle(decoder);
}

EXPORT(jint, decoderRead)(JNIEnv* env, jclass, jlong decoder, jobject pcm) {
  long long capacity = 0;
  void* address = addressOf(env, pcm, capacity);
  // A heap buffer reaches the decoder as a null address with capacity 0.
  return solvane_decoder_read(fromHandle<SystemDecoder>(decoder), address, capacity);
}

EXPORT(void, decoderClose)(JNIEnv*, jclass, jlong decoder) { solvane_decoder_close(fromHandle<SystemDecoder>(decoder)); }

EXPORT(jlong, cameraOpen)(JNIEnv* env, jclass, jintArray size) {
  int width = 0;
  int height = 0;
  Camera* camera = solvane_camera_open(&width, &height);
  // size receives width then height, and only when the camera opened and the array has two slots.
  if (camera != nullptr && lengthOf(env, size) >= 2) {
    const jint values[2] = {width, height};
    env->SetIntArrayRegion(size, 0, 2, values);
  }
  return toHandle(camera);
}

EXPORT(jint, cameraFrame)(JNIEnv* env, jclass, jlong camera, jobject buffer) {
  long long capacity = 0;
  void* address = addressOf(env, buffer, capacity);
  return solvane_camera_frame(fromHandle<Camera>(camera), address, capacity);
}

EXPORT(void, cameraClose)(JNIEnv*, jclass, jlong camera) { solvane_camera_close(fromHandle<Camera>(camera)); }

EXPORT(jint, micRecord)(JNIEnv* env, jclass, jlong until, jfloatArray samples, jlongArray start) {
  const jsize capacity = lengthOf(env, samples);
  // A native buffer as large as the Java array takes the samples, so the callee never writes past
  // what the array can hold.
  std::vector<float> kept(static_cast<size_t>(capacity));
  long long first = 0;
  const int count = solvane_mic_record(until, kept.data(), capacity, &first);
  // A negative count returns -1 and touches neither array.
  if (count < 0) return -1;
  // Only the first count samples are copied back; the rest of the array keeps its old contents.
  env->SetFloatArrayRegion(samples, 0, count, kept.data());
  // start[0] gets the value the call stored in first, when the array has a slot for it.
  if (lengthOf(env, start) >= 1) {
    const jlong value = first;
    env->SetLongArrayRegion(start, 0, 1, &value);
  }
  return count;
}

EXPORT(jint, outputs)(JNIEnv* env, jclass, jobjectArray names, jintArray info) {
  const std::vector<solvane::OutputDevice> devices = solvane_devices_list();
  // room counts devices both arrays can hold, one name and four ints each; e.g. 5 names and 12
  // ints give room 3.
  const jsize room = std::min(lengthOf(env, names), lengthOf(env, info) / 4);
  const jsize filled = std::min(room, static_cast<jsize>(devices.size()));
  for (jsize i = 0; i < filled; ++i) {
    const solvane::OutputDevice& d = devices[static_cast<size_t>(i)];
    jstring name = solvane::jni::javaString(env, d.name);
    env->SetObjectArrayElement(names, i, name);
    // Deleting each local reference inside the loop keeps a long device list from filling the JNI
    // local reference table.
    env->DeleteLocalRef(name);
    // Each device takes four ints: number, channels, kind, and 1 or 0 for the default flag.
    const jint values[4] = {d.number, d.channels, d.kind, d.isDefault ? 1 : 0};
    env->SetIntArrayRegion(info, 4 * i, 4, values);
  }
  // The full device count is returned, which may exceed what was filled, so the caller can tell
  // its arrays were too small.
  return static_cast<jint>(devices.size());
}

EXPORT(jbyteArray, protect)(JNIEnv* env, jclass, jbyteArray data, jboolean protect) {
  if (data == nullptr) return nullptr;
  const jsize length = env->GetArrayLength(data);
  std::vector<uint8_t> in(static_cast<size_t>(length));
  // The region copy is skipped for an empty array.
  if (length > 0) env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(in.data()));
  std::vector<uint8_t> out;
  jbyteArray result = nullptr;
  // A result array is built only when protect succeeds and its output fits a jsize; otherwise null
  // is returned.
  if (solvane_data_protect(in.data(), in.size(), protect == JNI_TRUE, out) &&
      out.size() <= static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    result = env->NewByteArray(static_cast<jsize>(out.size()));
    if (result != nullptr && !out.empty()) {
      env->SetByteArrayRegion(result, 0, static_cast<jsize>(out.size()), reinterpret_cast<const jbyte*>(out.data()));
    }
  }
  // Whichever side is the plaintext leaves no copy behind in native memory.
  solvane_data_wipe(in);
  // Both buffers are wiped on every path, failure included, before returning.
  solvane_data_wipe(out);
  return result;
}

EXPORT(jint, stayAwake)(JNIEnv*, jclass, jboolean on) {
  // The helper's result is converted to jint unchanged.
  return static_cast<jint>(solvane_stay_awake(on == JNI_TRUE));
}
