#pragma once

namespace solvane {

constexpr int kMicrophoneRate = 48000;

// Records one channel of 32-bit float at 48000 Hz from the default microphone until the
// monotonic clock reaches `until` (µs) or `capacity` samples are kept, blocking the calling
// thread. Returns the samples kept, with `start` = the monotonic time in whole µs at which the
// first of them was captured; -1 when nothing is asked for (no room, `until` already past), the
// device cannot be opened, or no captured audio ever carried a time. Each platform implements
// this in its own file.
int recordMicrophone(double until, float* samples, int capacity, long long& start);

}  // namespace solvane
