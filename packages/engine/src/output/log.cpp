/*
 * Formats a printf-style message into a fixed buffer and writes it to standard error with a
 * prefix.
 */
#include "output/log.h"

#include <cstdarg>
#include <cstdio>

namespace solvane {

void logLine(const char* format, ...) {
  char message[513];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to 512 characters plus the terminator.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::fprintf(stderr, "SolvaneAudio: %s\n", message);
  std::fflush(stderr);
}

}  // namespace solvane
