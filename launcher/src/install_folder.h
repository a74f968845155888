#pragma once

#include <string>

namespace solvane::launcher {

// The folder holding the running program file, symbolic links resolved, so that a link to the
// program elsewhere still finds the installation.
std::string programFolder();

// Makes the folder the working directory: the class path and the library path are relative.
void enterFolder(const std::string& folder);

// "-Djava.class.path=" followed by "lib/<name>" for every *.jar in the folder's lib, joined by ':'.
std::string classPathOption(const std::string& folder);

}  // namespace solvane::launcher
