#pragma once

#include <cstdio>

namespace solvane {

// The decoders' only contact with the file system. Paths arrive in UTF-8; each platform opens
// them its own way (here: POSIX stdio, where UTF-8 paths are native).

// Opens for binary reading; null when the path cannot be opened.
FILE* openFile(const char* utf8Path);
// Seeks to an absolute byte offset; false on failure.
bool seekFile(FILE* file, long long offset);
// The file's length in bytes, leaving the position at the start; -1 when seeking fails.
long long measureFile(FILE* file);

}  // namespace solvane
