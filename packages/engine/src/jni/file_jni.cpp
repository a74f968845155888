/*
 * Exposes file open, decode and close to Java, with files and tracks carried as long handles.
 * Opening reads the path as modified UTF-8 for the duration of solvane_file_open and reports the
 * rate, frame count and exactness through a Java long array.
 */
#include <jni.h>

#include "jni/file_api.h"
#include "jni/jni_util.h"

using solvane::jni::fromHandle;
using solvane::jni::lengthOf;
using solvane::jni::toHandle;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_dorovivar_app_audio_NativeEngine_fileOpen(JNIEnv* env, jclass, jstring path,
                                                                           jlongArray info) {
  // The info array must hold at least three longs, and this is checked before the file is opened.
  if (path == nullptr || lengthOf(env, info) < 3) return 0;
  const char* utf8 = env->GetStringUTFChars(path, nullptr);
  if (utf8 == nullptr) return 0;
  int rate = 0;
  long long frames = 0;
  unsigned char exact = 0;
  solvane_file* file = solvane_file_open(utf8, &rate, &frames, &exact);
  // The path characters are released right after the open, whether or not a decoder accepted the
  // file.
  env->ReleaseStringUTFChars(path, utf8);
  // Left at zero when nothing accepted the file.
  const jlong values[3] = {rate, frames, exact};
  env->SetLongArrayRegion(info, 0, 3, values);
  return toHandle(file);
}

JNIEXPORT jlong JNICALL Java_com_dorovivar_app_audio_NativeEngine_fileDecode(JNIEnv*, jclass, jlong file, jlong track,
                                                                             jlong frames) {
  return solvane_file_decode(fromHandle<solvane_file>(file), fromHandle<solvane::Track>(track), frames);
}

JNIEXPORT void JNICALL Java_com_dorovivar_app_audio_NativeEngine_fileClose(JNIEnv*, jclass, jlong file) {
  solvane_file_close(fromHandle<solvane_file>(file));
}

}  // extern "C"
