// The camera's failure without a device, and its frame conversion on synthetic frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "jni/platform_api.h"
#include "platform/camera_frames.h"
#include "platform/camera_v4l2.h"
#include "private_bus.h"

namespace solvane::testing {
namespace {

TEST(CameraFrames, SizeNearest640WideFirstOfEquals) {
  const struct {
    std::vector<FrameSize> offered;
    int chosen;
  } cases[] = {
      {{{320, 240}, {640, 480}, {1280, 720}}, 1},
      {{{600, 450}, {700, 525}}, 0},
      {{{680, 510}, {600, 450}}, 0},  // 40 from 640 either way: the first
      {{{1920, 1080}, {1280, 720}, {800, 600}}, 2},
      {{{0, 0}, {1920, 1080}}, 1},    // a type without a size never beats one with it
      {{{1920, 1080}, {0, 0}}, 0},
      {{{0, 0}}, 0},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(nearestTo640(c.offered), c.chosen) << c.offered.size() << " sizes";
}

// A 3 × 2 image whose pixel (x, y) is B = 10x + y, G = 100 + y, R = 200 + x, padded rows.
std::vector<uint8_t> image(PixelLayout layout, int stride, bool bottomUp) {
  const int pixel = layout == PixelLayout::Bgr24 ? 3 : 4;
  std::vector<uint8_t> bytes(static_cast<size_t>(2 * stride), 0xEE);
  for (int y = 0; y < 2; ++y) {
    const int row = bottomUp ? 1 - y : y;
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = &bytes[static_cast<size_t>(row * stride + x * pixel)];
      p[0] = static_cast<uint8_t>(10 * x + y);
      p[1] = static_cast<uint8_t>(100 + y);
      p[2] = static_cast<uint8_t>(200 + x);
      if (pixel == 4) p[3] = 7;
    }
  }
  return bytes;
}

TEST(CameraFrames, RowsComeTopFirstTightlyPackedWhateverTheStride) {
  const struct {
    PixelLayout layout;
    int stride;  // bytes from row to row in memory, padding included
    bool bottomUp;
    uint8_t x;   // the fourth byte of every pixel out
  } cases[] = {
      {PixelLayout::Bgr24, 9, false, 255},  {PixelLayout::Bgr24, 16, false, 255},
      {PixelLayout::Bgr24, 16, true, 255},  {PixelLayout::Bgrx32, 12, false, 7},
      {PixelLayout::Bgrx32, 20, false, 7},  {PixelLayout::Bgrx32, 20, true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("stride " + std::to_string(c.stride) + (c.bottomUp ? ", bottom-up" : ""));
    const std::vector<uint8_t> in = image(c.layout, c.stride, c.bottomUp);
    std::vector<uint8_t> out(3 * 2 * 4, 0);
    copyFrameRows(in.data(), in.size(), 3, 2, c.bottomUp ? -c.stride : c.stride, c.layout, out.data());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const uint8_t* p = &out[static_cast<size_t>(4 * (3 * y + x))];
        EXPECT_EQ(p[0], 10 * x + y) << x << "," << y;
        EXPECT_EQ(p[1], 100 + y) << x << "," << y;
        EXPECT_EQ(p[2], 200 + x) << x << "," << y;
        EXPECT_EQ(p[3], c.x) << x << "," << y;
      }
    }
  }
}

TEST(CameraFrames, RowsBeyondTheImageAreNotCopied) {
  for (const bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    const std::vector<uint8_t> in = image(PixelLayout::Bgr24, 12, bottomUp);
    std::vector<uint8_t> out(3 * 2 * 4, 0x55);
    // Only the first row in memory is there: the top row top-down, the bottom row bottom-up.
    copyFrameRows(in.data(), 12, 3, 2, bottomUp ? -12 : 12, PixelLayout::Bgr24, out.data());
    const size_t present = bottomUp ? 12 : 0;
    const size_t missing = bottomUp ? 0 : 12;
    EXPECT_EQ(out[present + 1], bottomUp ? 101 : 100);
    for (size_t i = missing; i < missing + 12; ++i) EXPECT_EQ(out[i], 0x55) << i;
  }
}

TEST(Camera, WithoutADeviceFailsWithOneClearLine) {
  ScratchFolder empty;
  ScratchFolder impostors;
  // Names a capture device would have, but neither is a device.
  std::ofstream(impostors.path() + "/video0") << "not a camera";
  std::filesystem::create_directory(impostors.path() + "/video1");
  for (const std::string& folder : {empty.path(), impostors.path()}) {
    SCOPED_TRACE(folder);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(openCameraIn(folder), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SolvaneAudio: no camera (19: No such device)\n");
  }
}

TEST(Camera, FlatInterfaceFailsWithoutACamera) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    if (entry.path().filename().string().starts_with("video")) GTEST_SKIP() << "this machine has video devices";
  }
  int size[2] = {-7, -7};
  EXPECT_EQ(solvane_camera_open(&size[0], &size[1]), nullptr);
  EXPECT_EQ(size[0], -7);
  uint8_t buffer[16];
  EXPECT_EQ(solvane_camera_frame(nullptr, buffer, sizeof buffer), -1);
  solvane_camera_close(nullptr);
}

}  // namespace
}  // namespace solvane::testing
