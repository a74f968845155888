#pragma once

namespace solvane {

// A diagnostic line "SolvaneAudio: <message>" on standard error, flushed at once; the message
// is cut at 512 characters. Not for the audio thread.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace solvane
