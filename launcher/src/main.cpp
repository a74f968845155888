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
    const std::span<const char* const> command(argv, static_cast<size_t>(argc));
    runApplication(create, classPath, command.subspan(command.empty() ? 0 : 1));
    return 0;
  } catch (const StartError& error) {
    reportStartError(error);
    return 1;
  }
}
