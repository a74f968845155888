#pragma once

#include <memory>
#include <string>

#include "platform/ffmpeg_library.h"
#include "platform/system_decoder.h"

namespace solvane {

// SystemDecoder::open over a given FFmpeg table (the process-wide one for SystemDecoder::open):
// null at once when the table is not usable.
std::unique_ptr<SystemDecoder> openFfmpegDecoder(const FfmpegLibrary& ffmpeg, const std::string& path);

}  // namespace solvane
