#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace solvane {

// A frame size a camera offers; 0 × 0 when a format states none.
struct FrameSize {
  int width = 0;
  int height = 0;
};

// The offered size whose width is nearest 640, the first of equals; a size without a width is
// chosen only when no size has one. -1 when nothing is offered.
int nearestTo640(std::span<const FrameSize> sizes);

// How the pixels of a captured image are laid out in memory.
enum class PixelLayout {
  Bgr24,  // B, G, R
  Bgrx32  // B, G, R, X
};

// Copies `height` rows of `width` pixels from a captured image of `length` bytes into `out` as
// tightly packed B, G, R, X rows (X = 255 where the image has none), top row first. `stride` is
// the distance in bytes from one row to the next; a negative stride is a bottom-up image, whose
// top row is the last in memory. Rows that would lie beyond `length` are not copied.
void copyFrameRows(const uint8_t* image, size_t length, int width, int height, long long stride, PixelLayout layout,
                   uint8_t* out);

}  // namespace solvane
