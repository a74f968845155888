#pragma once

#include <memory>
#include <string>

#include "platform/camera.h"

namespace solvane {

// Camera::open over the video devices (video0, video1, ...) of `folder`; Camera::open looks in
// /dev.
std::unique_ptr<Camera> openCameraIn(const std::string& folder);

}  // namespace solvane
