#pragma once

#include <cstdint>
#include <memory>

namespace solvane {

// The first video capture device, delivering 32-bit RGB frames (bytes B, G, R, X per pixel, as a
// little-endian 0xXXRRGGBB word) at the offered size nearest 640 pixels wide. One thread per
// camera at a time.
class Camera {
 public:
  virtual ~Camera() = default;
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Opens the first capture device; null when there is none or it cannot deliver frames, logged
  // as "no camera (...)". Each platform implements this in its own file.
  static std::unique_ptr<Camera> open();

  int width() const { return width_; }
  int height() const { return height_; }
  long long frameBytes() const { return 4LL * width_ * height_; }

  // Waits for the next frame and copies it into `out` (frameBytes() long) as tightly packed rows,
  // top row first: 1 copied, 0 no frame yet, -1 error.
  virtual int frame(uint8_t* out) = 0;

 protected:
  Camera(int width, int height) : width_(width), height_(height) {}

 private:
  const int width_;
  const int height_;
};

}  // namespace solvane
