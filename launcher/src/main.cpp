#include <span>
#include <string>

#include "install_folder.h"
#include "java_main.h"
#include "java_runtime.h"
#include "start_error.h"

using namespace solvane::launcher;

int main(int argc, char** argv) {
  try {
    const std::string folder = programFolder();
    enterFolder(folder);
    // Built before the runtime is touched, so a broken installation is named for what it lacks.
    const std::string classPath = classPathOption(folder);
    const CreateJavaVm create = loadJavaRuntime(folder);
    runApplication(create, classPath, std::span<const char* const>(argv + 1, argv + argc));
    return 0;
  } catch (const StartError& error) {
    reportStartError(error);
    return 1;
  }
}
