#pragma once

// The flat interface of the platform services, under the JNI adapters of WinNative. Internal to
// the library. Handles are used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/system_backend.h"

namespace solvane {
class Camera;
class SystemDecoder;
}  // namespace solvane

// Opens the file at the UTF-8 path with the system decoder; null on failure (logged), the
// out-parameters then untouched. Duration in µs, 0 when the file does not state it.
solvane::SystemDecoder* solvane_decoder_open(const char* path, int* rate, int* channels, long long* durationMicros);
// Fills `buffer` (`bytes` long) with interleaved 16-bit stereo frames: the frames written, 0 at
// the end, -1 on error with nothing read, or when the buffer cannot hold one frame.
int solvane_decoder_read(solvane::SystemDecoder* decoder, void* buffer, long long bytes);
// Null is ignored.
void solvane_decoder_close(solvane::SystemDecoder* decoder);

// Opens the first camera; null on failure (logged).
solvane::Camera* solvane_camera_open(int* width, int* height);
// Copies one frame into `buffer` (`bytes` long, at least width × 4 × height): 1 copied, 0 no
// frame, -1 error or a buffer too small.
int solvane_camera_frame(solvane::Camera* camera, void* buffer, long long bytes);
// Null is ignored.
void solvane_camera_close(solvane::Camera* camera);

// Records the default microphone until `until` (monotonic µs) or `capacity` samples; blocks.
// The sample count with *start the time of the first sample, or -1.
int solvane_mic_record(long long until, float* samples, int capacity, long long* start);

// The playback devices, the default first.
std::vector<solvane::OutputDevice> solvane_devices_list();

// Seals (protect true) or opens data for the current user into `out`; false on failure.
bool solvane_data_protect(const uint8_t* data, size_t size, bool protect, std::vector<uint8_t>& out);
// Overwrites what held a secret (the data given to or taken from solvane_data_protect).
void solvane_data_wipe(std::vector<uint8_t>& data);

// The calling thread's stay-awake request on or off; its previous execution state.
uint32_t solvane_stay_awake(bool on);
