#pragma once

#include <span>
#include <string>

#include "java_runtime.h"

namespace solvane::launcher {

// Starts the JVM with the application's options, runs com.dorovivar.app.MainKt.main with the
// arguments (UTF-8), prints an exception main leaves behind, and returns once the JVM has ended
// (which waits for the application's other non-daemon threads).
void runApplication(CreateJavaVm create, const std::string& classPathOption,
                    std::span<const char* const> arguments);

}  // namespace solvane::launcher
