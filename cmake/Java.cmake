# The JVM the tests and the demo run in: Debian's OpenJDK 17, never whatever `java` is first on PATH.
set(SOLVANE_JAVA_HOME "/usr/lib/jvm/java-17-openjdk-amd64" CACHE PATH "JDK used for JNI headers and JVM tests")
set(JAVA_HOME "${SOLVANE_JAVA_HOME}")
find_package(JNI REQUIRED)
set(SOLVANE_JAVAC "${SOLVANE_JAVA_HOME}/bin/javac")
set(SOLVANE_JAVA "${SOLVANE_JAVA_HOME}/bin/java")
set(SOLVANE_JUNIT_JAR "/usr/share/java/junit-platform-console-standalone.jar" CACHE FILEPATH "JUnit 5 console launcher")

# solvane_java_classes(<target> OUTPUT_DIR <dir> SOURCES <files...> [CLASSPATH <entries...>])
# Compiles Java sources into a class folder at build time.
function(solvane_java_classes target)
  cmake_parse_arguments(J "" "OUTPUT_DIR" "SOURCES;CLASSPATH" ${ARGN})
  string(JOIN ":" cp ${J_CLASSPATH})
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  if(cp)
    set(cp_args -cp "${cp}")
  endif()
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${J_OUTPUT_DIR}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${J_OUTPUT_DIR}"
    COMMAND "${SOLVANE_JAVAC}" -encoding UTF-8 -Xlint:all -Werror -d "${J_OUTPUT_DIR}" ${cp_args} ${J_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${J_SOURCES}
    COMMENT "javac ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
endfunction()
