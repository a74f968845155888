# A JNI library exports its JNI entry points and nothing else: a version script hides every
# other symbol (the loader's clone resolvers and the runtime's vague-linkage symbols included),
# and a test lists what the built library exports.
function(solvane_jni_exports target)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
  file(WRITE "${map}" "{\n  global: Java_*; JNI_OnLoad;\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  add_test(NAME ${target}.exports
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/check-exports" "$<TARGET_FILE:${target}>")
endfunction()
