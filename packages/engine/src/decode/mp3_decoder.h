#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "decode/mpeg_header.h"

struct mpg123_handle_struct;

namespace solvane {

// MPEG audio files (Layer I-III) to interleaved 16-bit stereo. libmpg123 decodes single frames
// that we hand it; finding frames, tags, the Xing/Info/LAME and VBRI headers, the length,
// gapless trimming, mono to stereo and silence for undecodable frames are ours. One thread at a
// time.
class Mp3Decoder {
 public:
  Mp3Decoder() = default;
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;
  ~Mp3Decoder();

  bool open(const char* path);
  long long read(short* out, long long frames);

  int rate() const { return rate_; }
  long long frames() const { return total_; }
  bool exact() const { return exact_; }

 private:
  void fill();
  // Advances to the next frame whose header is followed by another one (or by the end of the
  // data); false when the data holds none, or none that starts at or before file offset `limit`.
  bool find(MpegHeader& header, long long limit);
  // The file offset of the next unread byte.
  long long offset() const { return filePosition_ - static_cast<long long>(filled_ - consumed_); }
  // Decodes one whole frame into the frame buffer; the samples per channel, or 0.
  int decodeFrame(const uint8_t* frame, int length);
  bool restartDecoder();
  bool next();
  void readInfoTags(const MpegHeader& first, const uint8_t* frame, long long remaining);

  mpg123_handle_struct* decoder_ = nullptr;
  FILE* file_ = nullptr;
  std::vector<uint8_t> window_;
  size_t consumed_ = 0;
  size_t filled_ = 0;
  bool endOfData_ = false;
  long long filePosition_ = 0;
  long long audioEnd_ = 0;
  int rate_ = 0;
  long long total_ = 0;
  bool exact_ = false;
  bool ended_ = false;
  int badFrames_ = 0;
  long long skip_ = 0;
  long long delivered_ = 0;
  std::vector<int16_t> frame_;  // interleaved stereo of one frame
  int frameCount_ = 0;
  int frameRead_ = 0;
};

}  // namespace solvane
