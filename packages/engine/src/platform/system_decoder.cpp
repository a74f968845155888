/*
 * Serves stereo frames to read from waiting_, which is refilled through pull and toStereo each
 * time it runs out; ended_ stops pulling once the stream has ended.
 */
#include "platform/system_decoder.h"

#include <algorithm>
#include <cstring>

namespace solvane {

namespace {

// Mono goes to both channels, two channels are copied, further channels are dropped.
void toStereo(const std::vector<int16_t>& samples, int channels, std::vector<int16_t>& stereo) {
  // channels must be positive. A trailing partial frame is dropped. With 6 channels and 12
  // samples, 2 frames result, taken from samples 0, 1 and 6, 7.
  const size_t width = static_cast<size_t>(channels);
  const size_t frames = samples.size() / width;
  stereo.resize(frames * 2);
  const size_t right = channels == 1 ? 0 : 1;
  for (size_t f = 0; f < frames; ++f) {
    stereo[2 * f] = samples[f * width];
    stereo[2 * f + 1] = samples[f * width + right];
  }
}

}  // namespace

int SystemDecoder::read(int16_t* out, int frames) {
  int copied = 0;
  while (copied < frames) {
    if (readIndex_ < waiting_.size()) {
      // n counts samples, two per frame. With 100 frames still wanted, up to 200 samples are
      // copied.
      const size_t n = std::min(static_cast<size_t>(frames - copied) * 2, waiting_.size() - readIndex_);
      std::memcpy(out + 2 * copied, waiting_.data() + readIndex_, n * sizeof(int16_t));
      readIndex_ += n;
      copied += static_cast<int>(n / 2);
      continue;
    }
    // After End, only what waiting_ still holds is handed out; later calls return 0.
    if (ended_) break;
    switch (pull(decoded_)) {
      case Pull::Samples:
        toStereo(decoded_, channels_, waiting_);
        readIndex_ = 0;
        break;
      case Pull::End:
        ended_ = true;
        break;
      case Pull::Failed:
        // waiting_ is empty here, so no frames are lost by returning only the count copied so far.
        return copied > 0 ? copied : -1;
    }
  }
  return copied;
}

}  // namespace solvane
