#include <dirent.h>
#include <fnmatch.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install_folder.h"
#include "start_error.h"

namespace solvane::launcher {

std::string programFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // A full buffer may be a cut-off name; the kernel itself refuses names longer than PATH_MAX.
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof path)) {
    throw StartError(Reason::FolderNameTooLong);
  }
  const std::string program(path, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  return slash == 0 ? "/" : program.substr(0, slash);
}

void enterFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) throw StartError(Reason::FolderUnopenable);
}

std::string classPathOption(const std::string& folder) {
  std::vector<std::string> jars;
  if (DIR* lib = opendir((folder + "/lib").c_str())) {
    while (const dirent* entry = readdir(lib)) {
      if (fnmatch("*.jar", entry->d_name, 0) == 0) jars.emplace_back(entry->d_name);
    }
    closedir(lib);
  }
  if (jars.empty()) throw StartError(Reason::FilesMissing);
  // Windows lists a folder in name order; Linux directory order depends on the file system, and
  // the class path order decides which of two equal class names wins, so it is made the same.
  std::sort(jars.begin(), jars.end());
  std::string option = "-Djava.class.path=";
  for (size_t i = 0; i < jars.size(); ++i) {
    if (i > 0) option += ':';
    option += "lib/" + jars[i];
  }
  return option;
}

}  // namespace solvane::launcher
