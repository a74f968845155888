// Windows opens files by UTF-16 name: the UTF-8 path is converted and opened with _wfopen.
#include <cstdio>
#include <optional>
#include <string>

#include "decode/open_file.h"
#include "platform/wide_text.h"

namespace solvane {

FILE* openFile(const char* utf8Path) {
  if (utf8Path == nullptr) return nullptr;
  const std::optional<std::wstring> path = wideOf(utf8Path);
  return path && !path->empty() ? _wfopen(path->c_str(), L"rb") : nullptr;
}

bool seekFile(FILE* file, long long offset) { return offset >= 0 && _fseeki64(file, offset, SEEK_SET) == 0; }

long long measureFile(FILE* file) {
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const long long size = _ftelli64(file);
  if (size < 0 || _fseeki64(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

}  // namespace solvane
