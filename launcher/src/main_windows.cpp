// The Windows entry point: a GUI program (no console), whose arguments come from the process
// command line in UTF-16.
#include <windows.h>
#include <shellapi.h>

#include <span>
#include <string>
#include <vector>

#include "install_folder.h"
#include "java_main.h"
#include "java_runtime.h"
#include "start_error.h"
#include "wide_text_windows.h"

using namespace solvane::launcher;

namespace {

// The arguments after the program's own name, in UTF-8.
std::vector<std::string> commandArguments() {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; split != nullptr && i < count; ++i) arguments.push_back(utf8(split[i]));
  LocalFree(split);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    const std::string folder = programFolder();
    enterFolder(folder);
    // Built before the runtime is touched, so a broken installation is named for what it lacks.
    const std::string classPath = classPathOption(folder);
    const CreateJavaVm create = loadJavaRuntime(folder);
    const std::vector<std::string> arguments = commandArguments();
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    runApplication(create, classPath, std::span<const char* const>(pointers));
    return 0;
  } catch (const StartError& error) {
    reportStartError(error);
    return 1;
  }
}
