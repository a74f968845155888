# What the Windows cross-build (cmake/windows/mingw-w64.cmake) takes from elsewhere: the JDK's
# portable jni.h with the Windows machine header beside this file, libopus and libmpg123 built
# for mingw by scripts/build-windows, and GoogleTest built for Windows from Debian's sources.
set(SOLVANE_JAVA_HOME "/usr/lib/jvm/java-17-openjdk-amd64" CACHE PATH "JDK whose jni.h the Windows build uses")
set(JNI_INCLUDE_DIRS "${SOLVANE_JAVA_HOME}/include" "${CMAKE_CURRENT_LIST_DIR}/jni")

set(SOLVANE_WINDOWS_CODECS "" CACHE PATH "Static libopus and libmpg123 for mingw (made by scripts/build-windows)")
if(NOT EXISTS "${SOLVANE_WINDOWS_CODECS}/lib/pkgconfig/opus.pc")
  message(FATAL_ERROR "No codecs for Windows in '${SOLVANE_WINDOWS_CODECS}': build with scripts/build-windows")
endif()
# pkg-config finds only the codecs built for Windows, and CMake looks for their files there.
set(ENV{PKG_CONFIG_LIBDIR} "${SOLVANE_WINDOWS_CODECS}/lib/pkgconfig")
list(APPEND CMAKE_FIND_ROOT_PATH "${SOLVANE_WINDOWS_CODECS}")

# The JVM loads solvane_audio.dll by that name.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

# Windows 10's API, without the min and max macros of windows.h; M_PI as on Linux.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX UNICODE _UNICODE _USE_MATH_DEFINES)

set(SOLVANE_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources (Debian's libgtest-dev)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${SOLVANE_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# Test programs run under Wine, in a prefix of the build's own.
set(SOLVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${SOLVANE_WINE_PREFIX}")
