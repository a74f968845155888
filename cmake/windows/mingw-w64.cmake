# Cross-building the Windows binaries with Debian's mingw-w64 (the POSIX thread model, for
# std::thread and std::mutex). Used by scripts/build-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SOLVANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SOLVANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SOLVANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${SOLVANE_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SOLVANE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libgcc, libstdc++ and winpthread linked in, so the binaries need nothing beside them but
# what Windows ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
