# Run by CTest before the launcher tests: compiles the stand-in application and packs the jars an
# installation may ship into OUTPUT: a.jar (the main class), b.jar (a class main uses) and
# no-static-main.jar (a main class whose main is an instance method).
file(REMOVE_RECURSE "${OUTPUT}")
file(GLOB_RECURSE app_sources "${SOURCES}/app/*.java")
file(GLOB_RECURSE no_static_main_sources "${SOURCES}/no_static_main/*.java")

function(compile name)
  execute_process(
    COMMAND "${JAVAC}" -encoding UTF-8 -Xlint:all -Werror -d "${OUTPUT}/classes/${name}" ${ARGN}
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(pack jar classes class_file)
  execute_process(
    COMMAND "${JAR}" --create --file "${OUTPUT}/${jar}" -C "${OUTPUT}/classes/${classes}" ${class_file}
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

compile(app ${app_sources})
compile(no_static_main ${no_static_main_sources})
pack(a.jar app com/dorovivar/app/MainKt.class)
pack(b.jar app com/dorovivar/app/Helper.class)
pack(no-static-main.jar no_static_main com/dorovivar/app/MainKt.class)
