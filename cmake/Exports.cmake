# A JNI library exports its JNI entry points and nothing else, and a test lists what the built
# library exports. On Linux a version script hides every other symbol (the loader's clone
# resolvers and the runtime's vague-linkage symbols included); a Windows DLL exports what JNIEXPORT
# marks, and the linker is told not to export anything by itself.
function(solvane_jni_exports target)
  if(WIN32)
    target_link_options(${target} PRIVATE "-Wl,--exclude-all-symbols")
    add_test(NAME ${target}.exports
      COMMAND "${PROJECT_SOURCE_DIR}/cmake/check-exports" "$<TARGET_FILE:${target}>" "${SOLVANE_MINGW}-objdump")
    return()
  endif()
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
  file(WRITE "${map}" "{\n  global: Java_*; JNI_OnLoad;\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  add_test(NAME ${target}.exports
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/check-exports" "$<TARGET_FILE:${target}>")
endfunction()
