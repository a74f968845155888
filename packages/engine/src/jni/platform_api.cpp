/*
 * Forwards the flat platform interface to the solvane platform classes. Each open builds its
 * object in a unique_ptr and releases it as a raw pointer only after every out-parameter is set,
 * so a failed open frees everything and touches no output. The matching close deletes the object.
 * Reads check the buffer size in bytes before casting to typed pointers.
 */
#include "jni/platform_api.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>

#include "platform/camera.h"
#include "platform/data_protection.h"
#include "platform/microphone.h"
#include "platform/stay_awake.h"
#include "platform/system_decoder.h"

solvane::SystemDecoder* solvane_decoder_open(const char* path, int* rate, int* channels, long long* durationMicros) {
  std::unique_ptr<solvane::SystemDecoder> decoder = solvane::SystemDecoder::open(path);
  if (!decoder) return nullptr;
  *rate = decoder->rate();
  *channels = decoder->channels();
  *durationMicros = decoder->durationMicros();
  return decoder.release();
}

int solvane_decoder_read(solvane::SystemDecoder* decoder, void* buffer, long long bytes) {
  // A frame is two 16-bit samples, four bytes, so a smaller buffer cannot hold one.
  if (decoder == nullptr || buffer == nullptr || bytes < 4) return -1;
  // Frames are capped at INT_MAX so the int cast cannot overflow. For example, 10 bytes give 2
  // frames and leave 2 bytes unused.
  const long long frames = std::min<long long>(bytes / 4, std::numeric_limits<int>::max());
  return decoder->read(static_cast<int16_t*>(buffer), static_cast<int>(frames));
}

void solvane_decoder_close(solvane::SystemDecoder* decoder) { delete decoder; }

solvane::Camera* solvane_camera_open(int* width, int* height) {
  std::unique_ptr<solvane::Camera> camera = solvane::Camera::open();
  if (!camera) return nullptr;
  *width = camera->width();
  *height = camera->height();
  return camera.release();
}

int solvane_camera_frame(solvane::Camera* camera, void* buffer, long long bytes) {
  // The short-circuit || makes sure camera is not null before frameBytes is called on it.
  if (camera == nullptr || buffer == nullptr || bytes < camera->frameBytes()) return -1;
  return camera->frame(static_cast<uint8_t*>(buffer));
}

void solvane_camera_close(solvane::Camera* camera) { delete camera; }

int solvane_mic_record(long long until, float* samples, int capacity, long long* start) {
  long long first = 0;
  // *start is written only on success, so the caller's value survives a -1.
  const int count = solvane::recordMicrophone(static_cast<double>(until), samples, capacity, first);
  if (count >= 0) *start = first;
  return count;
}

std::vector<solvane::OutputDevice> solvane_devices_list() { return solvane::systemOutputs(); }

bool solvane_data_protect(const uint8_t* data, size_t size, bool protect, std::vector<uint8_t>& out) {
  const std::span<const uint8_t> in(data, size);
  return protect ? solvane::protectData(in, out) : solvane::unprotectData(in, out);
}

void solvane_data_wipe(std::vector<uint8_t>& data) { solvane::wipeSecret(data); }

uint32_t solvane_stay_awake(bool on) { return solvane::stayAwake(on); }
