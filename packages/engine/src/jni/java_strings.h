#pragma once

#include <jni.h>

#include <optional>
#include <string>

namespace solvane::jni {

// A Java string (UTF-16, read with GetStringChars) as UTF-8; nothing for a null string or one
// with an unpaired surrogate, which no UTF-8 name can hold.
std::optional<std::string> utf8Of(JNIEnv* env, jstring text);

// A new Java string from UTF-8 (made with NewString); malformed bytes become U+FFFD.
jstring javaString(JNIEnv* env, const std::string& utf8);

}  // namespace solvane::jni
