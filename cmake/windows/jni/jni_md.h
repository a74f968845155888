// The machine-dependent part of the JNI headers for 64-bit Windows, beside the JDK's portable
// jni.h (Debian's JDK ships only its Linux counterpart): what the JVM on Windows expects of an
// export and the sizes of the integer types (long is 32 bits there).
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
