// The camera over V4L2, through libv4l2 so that the device's own formats (YUYV, MJPEG, ...) are
// converted to 24-bit BGR for us, as the media framework's reader converts to RGB32.
//
// How it maps the media framework's model: the first video capture device is the first of
// video0, video1, ... (in number order) that can capture; its native media types are the frame
// sizes of its own (not converted) formats; the default stride is the format's bytes per line;
// a frame is one read of a whole image. Error codes in log lines are errno values and texts.
#include "platform/camera_v4l2.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "output/log.h"
#include "platform/camera_frames.h"

namespace solvane {

namespace {

// An ioctl through libv4l2 (which converts formats), or straight to the driver.
int control(int fd, unsigned long request, void* argument, bool converting = true) {
  int result;
  do {
    result = converting ? v4l2_ioctl(fd, request, argument) : ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

class V4l2Camera : public Camera {
 public:
  V4l2Camera(int fd, const v4l2_pix_format& pix, PixelLayout layout)
      : Camera(static_cast<int>(pix.width), static_cast<int>(pix.height)),
        fd_(fd),
        stride_(pix.bytesperline != 0 ? pix.bytesperline : pix.width * (layout == PixelLayout::Bgr24 ? 3u : 4u)),
        layout_(layout),
        image_(std::max<size_t>(pix.sizeimage, static_cast<size_t>(stride_) * pix.height)) {}
  ~V4l2Camera() override { v4l2_close(fd_); }

  int frame(uint8_t* out) override {
    const ssize_t got = v4l2_read(fd_, image_.data(), image_.size());
    if (got < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    if (got == 0) return 0;
    copyFrameRows(image_.data(), static_cast<size_t>(got), width(), height(), stride_, layout_, out);
    return 1;
  }

 private:
  const int fd_;
  const long long stride_;
  const PixelLayout layout_;
  std::vector<uint8_t> image_;
};

// The video devices of the folder in number order.
std::vector<std::string> videoDevices(const std::string& folder) {
  std::vector<std::pair<long, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
    const std::string number = name.substr(5);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        number.size() > 6) {
      continue;
    }
    found.emplace_back(std::stol(number), entry.path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [number, path] : found) paths.push_back(std::move(path));
  return paths;
}

bool canCapture(int fd) {
  v4l2_capability caps{};
  if (control(fd, VIDIOC_QUERYCAP, &caps, false) < 0) return false;
  const uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  return (device & V4L2_CAP_VIDEO_CAPTURE) != 0 && (device & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)) != 0;
}

// The sizes the device's own formats offer; a format that states none offers 0 × 0. A stepwise
// range offers its width nearest 640 with the height in the same proportion as its largest size.
std::vector<FrameSize> offeredSizes(int fd) {
  std::vector<FrameSize> sizes;
  v4l2_fmtdesc format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (format.index = 0; control(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
    if ((format.flags & V4L2_FMT_FLAG_EMULATED) != 0) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = format.pixelformat;
    bool any = false;
    for (size.index = 0; control(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      any = true;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.push_back({static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
        continue;
      }
      const v4l2_frmsize_stepwise& s = size.stepwise;
      if (s.min_width > s.max_width || s.min_height > s.max_height || s.max_width == 0) break;
      const uint32_t step = std::max(1u, s.step_width);
      const uint32_t width = s.min_width + (std::clamp(640u, s.min_width, s.max_width) - s.min_width) / step * step;
      const uint32_t height = std::clamp(
          static_cast<uint32_t>(static_cast<uint64_t>(width) * s.max_height / s.max_width), s.min_height,
          s.max_height);
      sizes.push_back({static_cast<int>(width), static_cast<int>(height)});
      break;
    }
    if (!any) sizes.push_back({});
  }
  return sizes;
}

// Sets the size nearest 640 wide in a format we can copy; the errno when the device refuses.
int chooseFormat(int fd, v4l2_pix_format& chosen, PixelLayout& layout) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (control(fd, VIDIOC_G_FMT, &format) < 0) return errno;
  const std::vector<FrameSize> sizes = offeredSizes(fd);
  const int best = nearestTo640(sizes);
  if (best >= 0 && sizes[static_cast<size_t>(best)].width > 0) {
    format.fmt.pix.width = static_cast<uint32_t>(sizes[static_cast<size_t>(best)].width);
    format.fmt.pix.height = static_cast<uint32_t>(sizes[static_cast<size_t>(best)].height);
  }
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (control(fd, VIDIOC_S_FMT, &format) < 0) return errno;
  chosen = format.fmt.pix;
  if (chosen.width == 0 || chosen.height == 0) return EINVAL;
  switch (chosen.pixelformat) {
    case V4L2_PIX_FMT_BGR24:
      layout = PixelLayout::Bgr24;
      return 0;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_BGR32:
      layout = PixelLayout::Bgrx32;
      return 0;
    default:
      return EINVAL;
  }
}

}  // namespace

std::unique_ptr<Camera> openCameraIn(const std::string& folder) {
  int error = ENODEV;
  for (const std::string& path : videoDevices(folder)) {
    // Only a capture device is handed to libv4l2, which complains on standard error about
    // anything else.
    const int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (raw < 0) continue;
    if (!canCapture(raw)) {
      close(raw);
      continue;
    }
    const int fd = v4l2_fd_open(raw, 0);
    if (fd < 0) {
      error = errno;
      close(raw);
      break;
    }
    v4l2_pix_format pix{};
    PixelLayout layout = PixelLayout::Bgr24;
    error = chooseFormat(fd, pix, layout);
    if (error == 0) return std::make_unique<V4l2Camera>(fd, pix, layout);
    v4l2_close(fd);
    break;
  }
  logLine("no camera (%d: %s)", error, std::strerror(error));
  return nullptr;
}

std::unique_ptr<Camera> Camera::open() { return openCameraIn("/dev"); }

}  // namespace solvane
