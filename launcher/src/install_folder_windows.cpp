#include <windows.h>

#include <string>

#include "install_folder.h"
#include "start_error.h"
#include "wide_text_windows.h"

namespace solvane::launcher {

std::string programFolder() {
  wchar_t path[MAX_PATH];
  // A full buffer is a cut-off name.
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) throw StartError(Reason::FolderNameTooLong);
  const std::wstring program(path, length);
  return utf8(program.substr(0, program.rfind(L'\\')));
}

void enterFolder(const std::string& folder) {
  if (!SetCurrentDirectoryW(wide(folder).c_str())) throw StartError(Reason::FolderUnopenable);
}

// Every *.jar file of the folder's lib, in the order the directory search returns them,
// relative to the folder and joined by ';'.
std::string classPathOption(const std::string& folder) {
  std::wstring option = L"-Djava.class.path=";
  bool any = false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((wide(folder) + L"\\lib\\*.jar").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      if (any) option += L';';
      option += std::wstring(L"lib\\") + found.cFileName;
      any = true;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (!any) throw StartError(Reason::FilesMissing);
  return utf8(option);
}

}  // namespace solvane::launcher
