/*
 * Loads the system's FFmpeg shared libraries at run time with dlopen and fills FfmpegLibrary's
 * function pointers through dlsym. Each library gets a Loader, and all four Loaders share one
 * string, so only the first dlopen or dlsym failure becomes the logged reason. load marks the
 * table usable only when all 25 pointers were found. Otherwise it logs the reason and returns an
 * empty table. ffmpeg() performs this load once, with the versioned system names.
 */
#include "platform/ffmpeg_library.h"

#include <dlfcn.h>

#include <string>

#include "output/log.h"

namespace solvane {

namespace {

// Builds each library's file name from the major version of the headers; a major of 61 gives
// "libavformat.so.61".
#define SOLVANE_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

// Opens a library and looks its entry points up; remembers the first failure. Libraries stay
// loaded for the life of the process, even when another one is missing: unloading them would
// strand what their dependencies set up when they were loaded.
class Loader {
 public:
  // RTLD_NOW resolves all of the library's symbols at load, so an unresolvable dependency fails
  // here rather than at a later call. RTLD_LOCAL keeps the symbols reachable only through this
  // handle.
  Loader(const char* name, std::string& why) : why_(why), handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) note();
  }
  template <class F>
  void get(F& function, const char* symbol) {
    // When a library failed to open, its pointers stay null and no further error is noted for it.
    if (handle_ == nullptr) return;
    function = reinterpret_cast<F>(dlsym(handle_, symbol));
    if (function == nullptr) note();
  }

 private:
  void note() {
    // dlerror returns the last error and clears it. Only the first non-null message is kept.
    const char* error = dlerror();
    if (why_.empty() && error != nullptr) why_ = error;
  }
  std::string& why_;
  void* handle_;
};

}  // namespace

const FfmpegLibrary::Names FfmpegLibrary::kSystem = {
    SOLVANE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), SOLVANE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    SOLVANE_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR), SOLVANE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR)};

FfmpegLibrary FfmpegLibrary::load(const Names& names) {
  FfmpegLibrary f;
  std::string why;
  Loader format(names.format, why), codec(names.codec, why), resample(names.resample, why), util(names.util, why);
  format.get(f.openInput, "avformat_open_input");
  format.get(f.findStreamInfo, "avformat_find_stream_info");
  format.get(f.closeInput, "avformat_close_input");
  format.get(f.readFrame, "av_read_frame");
  codec.get(f.findDecoder, "avcodec_find_decoder");
  codec.get(f.allocContext, "avcodec_alloc_context3");
  codec.get(f.parametersToContext, "avcodec_parameters_to_context");
  codec.get(f.openCodec, "avcodec_open2");
  codec.get(f.sendPacket, "avcodec_send_packet");
  codec.get(f.receiveFrame, "avcodec_receive_frame");
  codec.get(f.freeContext, "avcodec_free_context");
  codec.get(f.packetAlloc, "av_packet_alloc");
  codec.get(f.packetUnref, "av_packet_unref");
  codec.get(f.packetFree, "av_packet_free");
  resample.get(f.swrAllocSetOpts, "swr_alloc_set_opts2");
  resample.get(f.swrInit, "swr_init");
  resample.get(f.swrConvert, "swr_convert");
  resample.get(f.swrFree, "swr_free");
  util.get(f.frameAlloc, "av_frame_alloc");
  util.get(f.frameUnref, "av_frame_unref");
  util.get(f.frameFree, "av_frame_free");
  util.get(f.dictSet, "av_dict_set");
  util.get(f.dictFree, "av_dict_free");
  util.get(f.strerror, "av_strerror");
  util.get(f.logSetLevel, "av_log_set_level");
  // The table counts as usable only when every one of the 25 entry points was found. Missing even
  // one means none of them are used.
  f.usable = f.openInput && f.findStreamInfo && f.closeInput && f.readFrame && f.findDecoder && f.allocContext &&
             f.parametersToContext && f.openCodec && f.sendPacket && f.receiveFrame && f.freeContext &&
             f.packetAlloc && f.packetUnref && f.packetFree && f.swrAllocSetOpts && f.swrInit && f.swrConvert &&
             f.swrFree && f.frameAlloc && f.frameUnref && f.frameFree && f.dictSet && f.dictFree && f.strerror &&
             f.logSetLevel;
  if (f.usable) {
    // Failures reach the JVM as results and our own log lines, not as FFmpeg's chatter.
    f.logSetLevel(AV_LOG_QUIET);
  } else {
    logLine("no FFmpeg (%s)", why.c_str());
    // The table is reset so that no partially found pointers survive in a table marked unusable.
    f = FfmpegLibrary{};
  }
  return f;
}

const FfmpegLibrary& ffmpeg() {
  // Initialization of a function-local static is thread-safe, so concurrent first callers share a
  // single load.
  static const FfmpegLibrary library = FfmpegLibrary::load(FfmpegLibrary::kSystem);
  return library;
}

}  // namespace solvane
