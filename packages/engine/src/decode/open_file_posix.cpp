#include <sys/types.h>

#include "decode/open_file.h"

namespace solvane {

FILE* openFile(const char* utf8Path) { return utf8Path == nullptr ? nullptr : std::fopen(utf8Path, "rb"); }

bool seekFile(FILE* file, long long offset) {
  return offset >= 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

long long measureFile(FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const long long size = ftello(file);
  if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

}  // namespace solvane
