#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace solvane {

// FFmpeg's entry points, looked up at run time so that the engine library loads, and every other
// service works, on a system without FFmpeg.
struct FfmpegLibrary {
  // The shared libraries to load, by file name.
  struct Names {
    const char* format;
    const char* codec;
    const char* resample;
    const char* util;
  };
  // The versioned names of the libraries whose headers the engine was built against: another
  // major version lays out its structures differently.
  static const Names kSystem;

  // Loads the libraries and looks every entry point up. When anything is missing the table is
  // not usable, and one line "no FFmpeg (<why>)" is logged.
  static FfmpegLibrary load(const Names& names);

  bool usable = false;
  decltype(&avformat_open_input) openInput = nullptr;
  decltype(&avformat_find_stream_info) findStreamInfo = nullptr;
  decltype(&avformat_close_input) closeInput = nullptr;
  decltype(&av_read_frame) readFrame = nullptr;
  decltype(&avcodec_find_decoder) findDecoder = nullptr;
  decltype(&avcodec_alloc_context3) allocContext = nullptr;
  decltype(&avcodec_parameters_to_context) parametersToContext = nullptr;
  decltype(&avcodec_open2) openCodec = nullptr;
  decltype(&avcodec_send_packet) sendPacket = nullptr;
  decltype(&avcodec_receive_frame) receiveFrame = nullptr;
  decltype(&avcodec_free_context) freeContext = nullptr;
  decltype(&av_packet_alloc) packetAlloc = nullptr;
  decltype(&av_packet_unref) packetUnref = nullptr;
  decltype(&av_packet_free) packetFree = nullptr;
  decltype(&swr_alloc_set_opts2) swrAllocSetOpts = nullptr;
  decltype(&swr_init) swrInit = nullptr;
  decltype(&swr_convert) swrConvert = nullptr;
  decltype(&swr_free) swrFree = nullptr;
  decltype(&av_frame_alloc) frameAlloc = nullptr;
  decltype(&av_frame_unref) frameUnref = nullptr;
  decltype(&av_frame_free) frameFree = nullptr;
  decltype(&av_dict_set) dictSet = nullptr;
  decltype(&av_dict_free) dictFree = nullptr;
  decltype(&av_strerror) strerror = nullptr;
  decltype(&av_log_set_level) logSetLevel = nullptr;
};

// The process-wide table of the system's FFmpeg, loaded on first use (thread-safe).
const FfmpegLibrary& ffmpeg();

}  // namespace solvane
