// JNI adapters of NativeEngine's streaming methods: argument conversion only.
#include <jni.h>

#include <limits>
#include <vector>

#include "jni/jni_util.h"
#include "jni/output_api.h"
#include "jni/stream_api.h"
#include "output/codec/block_codec.h"
#include "output/system_backend.h"

using solvane::kPackedBlockMax;
using solvane::Outputs;
using solvane::jni::fromHandle;
using solvane::jni::toHandle;

#define EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_dorovivar_app_audio_NativeEngine_##name

// The receiver plays through the system backend. Free its handle with destroyReceiver.
EXPORT(jlong, createReceiver)(JNIEnv*, jclass) { return toHandle(solvane_receiver_create(solvane::systemBackend())); }

EXPORT(void, destroyReceiver)(JNIEnv*, jclass, jlong receiver) {
  solvane_receiver_destroy(fromHandle<Outputs>(receiver));
}

EXPORT(jlong, blocksReady)(JNIEnv*, jclass, jlong outputs) {
  return solvane_outputs_blocks_ready(fromHandle<Outputs>(outputs));
}

EXPORT(jlong, takeRewound)(JNIEnv*, jclass, jlong outputs) {
  return solvane_outputs_take_rewound(fromHandle<Outputs>(outputs));
}

// info receives the time the block is heard in whole µs and its generation.
EXPORT(jint, readBlock)(JNIEnv* env, jclass, jlong outputs, jint bus, jlong block, jbyteArray data, jlongArray info) {
  // data must hold the largest packed block and info must hold two longs before anything is read.
  // A short array returns 0 without reading.
  if (solvane::jni::lengthOf(env, data) < kPackedBlockMax || solvane::jni::lengthOf(env, info) < 2) return 0;
  unsigned char packed[kPackedBlockMax];
  double time = 0;
  unsigned generation = 0;
  const int size = solvane_outputs_read_packed(fromHandle<Outputs>(outputs), bus,
                                               static_cast<unsigned long long>(block), packed, &time, &generation);
  if (size == 0) return 0;
  // Only the packed length is written. Bytes past it in data keep their old values, so the caller
  // must rely on the returned size.
  env->SetByteArrayRegion(data, 0, size, reinterpret_cast<const jbyte*>(packed));
  // The jlong cast truncates time to whole µs: 1234.9 becomes 1234.
  const jlong values[2] = {static_cast<jlong>(time), static_cast<jlong>(generation)};
  env->SetLongArrayRegion(info, 0, 2, values);
  return size;
}

EXPORT(jint, pushBlock)(JNIEnv* env, jclass, jlong outputs, jint bus, jlong block, jint generation, jdouble time,
                        jbyteArray data, jint size) {
  // size is checked against both the stack buffer and the Java array before the copy. A bad size
  // returns 0, just as a block that fails to unpack does.
  if (size < 1 || size > kPackedBlockMax || solvane::jni::lengthOf(env, data) < size) return 0;
  unsigned char packed[kPackedBlockMax];
  env->GetByteArrayRegion(data, 0, size, reinterpret_cast<jbyte*>(packed));
  return solvane_outputs_push_packed(fromHandle<Outputs>(outputs), bus, static_cast<unsigned long long>(block),
                                     generation, time, packed, size)
             ? 1
             : 0;
}

EXPORT(void, setStreaming)(JNIEnv*, jclass, jlong outputs, jboolean on) {
  // Only JNI_TRUE turns streaming on; every other jboolean value turns it off.
  solvane_outputs_set_streaming(fromHandle<Outputs>(outputs), on == JNI_TRUE ? 1 : 0);
}

EXPORT(void, wantCarry)(JNIEnv*, jclass, jlong outputs) { solvane_outputs_want_carry(fromHandle<Outputs>(outputs)); }

EXPORT(jbyteArray, takeCarry)(JNIEnv* env, jclass, jlong outputs) {
  void* blob = nullptr;
  const long long size = solvane_outputs_take_carry(fromHandle<Outputs>(outputs), &blob);
  jbyteArray result = nullptr;
  // An empty carry, or one too long for a Java array, gives null. The blob is still freed below,
  // including when NewByteArray fails.
  if (size > 0 && size <= std::numeric_limits<jsize>::max()) {
    result = env->NewByteArray(static_cast<jsize>(size));
    if (result != nullptr) {
      env->SetByteArrayRegion(result, 0, static_cast<jsize>(size), static_cast<const jbyte*>(blob));
    }
  }
  // solvane_carry_free ignores null, so this line also runs when no carry was taken.
  solvane_carry_free(blob);
  return result;
}

EXPORT(void, hold)(JNIEnv*, jclass, jlong outputs) { solvane_outputs_hold(fromHandle<Outputs>(outputs)); }

EXPORT(jlong, startFrom)(JNIEnv* env, jclass, jlong outputs, jbyteArray blob, jdouble shift, jlong frame,
                         jdouble time, jdouble rate, jdouble lead) {
  const jsize size = solvane::jni::lengthOf(env, blob);
  // An empty blob returns -1 before any copy. The bytes are copied out of the Java array because
  // start_from reads plain native memory.
  if (size <= 0) return -1;
  std::vector<unsigned char> copy(static_cast<size_t>(size));
  env->GetByteArrayRegion(blob, 0, size, reinterpret_cast<jbyte*>(copy.data()));
  return solvane_outputs_start_from(fromHandle<Outputs>(outputs), copy.data(), size, shift,
                                    static_cast<unsigned long long>(frame), time, rate, lead);
}
