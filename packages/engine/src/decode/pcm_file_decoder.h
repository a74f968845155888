#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace solvane {

// Uncompressed PCM from RIFF/RF64 WAVE and AIFF/AIFF-C files, converted to interleaved 16-bit
// stereo. One file handle's worth of state; used by one thread at a time.
class PcmFileDecoder {
 public:
  PcmFileDecoder() = default;
  PcmFileDecoder(const PcmFileDecoder&) = delete;
  PcmFileDecoder& operator=(const PcmFileDecoder&) = delete;
  ~PcmFileDecoder();

  // True when the file is WAVE or AIFF with a sample format we convert.
  bool open(const char* path);
  // Up to `frames` stereo frames into `out`; 0 at the end.
  long long read(short* out, long long frames);

  int rate() const { return rate_; }
  long long frames() const { return frames_; }
  bool exact() const { return true; }

  using Convert = void (*)(const unsigned char* in, short* out, long long frames, int stride, int right);

 private:
  bool wav();
  bool aiff();
  // Visits the chunks after the form header; `chunk` returns 1 to stop with success, 0 to go
  // on, -1 to fail.
  template <typename Visit>
  bool walk(bool bigEndianSizes, Visit chunk);

  FILE* file_ = nullptr;
  long long size_ = -1;
  int rate_ = 0;
  int channels_ = 0;
  int bytesPerSample_ = 0;
  int float_ = 0;
  bool bigEndian_ = false;
  bool unsigned8_ = false;
  long long frames_ = 0;
  long long position_ = 0;
  std::vector<unsigned char> buffer_;
  Convert convert_ = nullptr;
};

}  // namespace solvane
