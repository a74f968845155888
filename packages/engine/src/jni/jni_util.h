#pragma once

#include <jni.h>

#include <cstdint>

namespace solvane::jni {

// Handles are object addresses carried in a Java long; 0 is none.
template <class T>
T* fromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

template <class T>
jlong toHandle(T* object) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
}

inline jboolean toJava(bool value) { return value ? JNI_TRUE : JNI_FALSE; }

// Length of a caller-supplied array; a null array has room for nothing.
inline jsize lengthOf(JNIEnv* env, jarray array) { return array == nullptr ? 0 : env->GetArrayLength(array); }

// Writes values[from, to) into `out` only if the array holds that whole group.
inline void writeGroup(JNIEnv* env, jdoubleArray out, jsize length, const double* values, jsize from, jsize to) {
  if (length >= to) env->SetDoubleArrayRegion(out, from, to - from, values + from);
}

// The address of a direct buffer that holds at least `bytes`, else null.
inline void* directBuffer(JNIEnv* env, jobject buffer, long long bytes) {
  if (buffer == nullptr || bytes < 0) return nullptr;
  void* address = env->GetDirectBufferAddress(buffer);
  if (address == nullptr || env->GetDirectBufferCapacity(buffer) < bytes) return nullptr;
  return address;
}

}  // namespace solvane::jni
