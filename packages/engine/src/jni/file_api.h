#pragma once

namespace solvane {
class Track;
}

// An open audio file with the one reader that accepted its content.
struct solvane_file;

// Any thread; one thread per handle at a time. Chooses the reader by content alone (FLAC,
// WAV/AIFF, Ogg Opus, MP3, in that order). Null when none accepts; the out-parameters are then
// untouched, otherwise each non-null one receives the rate, the frame count and whether that
// count is exact (1) or an estimate (0).
solvane_file* solvane_file_open(const char* path, int* rate, long long* frames, unsigned char* exact);

// Decodes up to `frames` frames straight into the track after the frames it holds, never past
// its capacity, and publishes them. Returns the frames added; 0 at the end of the stream or when
// the track is full; -1 for a null file or track, or when a FLAC stream ends before its stated
// length.
long long solvane_file_decode(solvane_file* file, solvane::Track* track, long long frames);

// Frees the handle and its reader; null is ignored.
void solvane_file_close(solvane_file* file);
