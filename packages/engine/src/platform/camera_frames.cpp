/*
 * Holds camera helpers that use plain values only: choosing the offered size nearest 640 wide, and
 * copying a captured image's rows into packed BGRX, flipping bottom-up images.
 */
#include "platform/camera_frames.h"

#include <cstdlib>
#include <cstring>

namespace solvane {

// The first size is taken as a start. A later size replaces it only if it has a positive width
// that is strictly nearer 640, or if the start has no width. Widths 0, 800, 480 give index 1,
// since 480 ties with 800.
int nearestTo640(std::span<const FrameSize> sizes) {
  int best = -1;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (best < 0) {
      best = static_cast<int>(i);
      continue;
    }
    const FrameSize& b = sizes[static_cast<size_t>(best)];
    const FrameSize& s = sizes[i];
    if (s.width <= 0) continue;
    if (b.width <= 0 || std::abs(s.width - 640) < std::abs(b.width - 640)) best = static_cast<int>(i);
  }
  return best;
}

void copyFrameRows(const uint8_t* image, size_t length, int width, int height, long long stride, PixelLayout layout,
                   uint8_t* out) {
  const size_t pixelBytes = layout == PixelLayout::Bgr24 ? 3 : 4;
  const size_t rowBytes = pixelBytes * static_cast<size_t>(width);
  for (int row = 0; row < height; ++row) {
    // Bottom-up images keep their top row last.
    const long long first = stride >= 0 ? row * stride : (static_cast<long long>(height) - 1 - row) * -stride;
    // A skipped row leaves its part of out unchanged.
    if (first < 0 || static_cast<unsigned long long>(first) + rowBytes > length) continue;
    const uint8_t* from = image + first;
    uint8_t* to = out + 4 * static_cast<size_t>(width) * static_cast<size_t>(row);
    if (layout == PixelLayout::Bgrx32) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    // Widens 3-byte pixels to 4, with X set to 255.
    for (int x = 0; x < width; ++x, from += 3, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      to[3] = 255;
    }
  }
}

}  // namespace solvane
