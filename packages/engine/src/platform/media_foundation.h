#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace solvane {

// Media Foundation's entry points, looked up at run time so that the engine library loads, and
// every other service works, on a system without Media Foundation.
struct MediaFoundation {
  // Decoding needs the first four and a started Media Foundation; the camera also the last two.
  bool usable = false;
  bool camera = false;
  decltype(&MFStartup) startup = nullptr;
  decltype(&MFCreateAttributes) createAttributes = nullptr;
  decltype(&MFCreateMediaType) createMediaType = nullptr;
  decltype(&MFCreateSourceReaderFromURL) readerFromUrl = nullptr;
  decltype(&MFCreateSourceReaderFromMediaSource) readerFromSource = nullptr;
  decltype(&MFEnumDeviceSources) enumDeviceSources = nullptr;
};

// The process-wide table, filled on first use (thread-safe). When it is not usable, one line
// "no Media Foundation" is logged.
const MediaFoundation& mf();

}  // namespace solvane
