#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "decode/file_buffer.h"
#include "decode/flac_bits.h"

namespace solvane {

// Native FLAC streams to interleaved 16-bit stereo. Decodes one frame at a time, checks the
// header and frame checksums, and on damage searches for the next valid frame, filling the lost
// stretch with silence so that the track keeps its timing. One thread at a time.
class FlacDecoder {
 public:
  FlacDecoder() = default;
  FlacDecoder(const FlacDecoder&) = delete;
  FlacDecoder& operator=(const FlacDecoder&) = delete;
  ~FlacDecoder();

  bool open(const char* path);
  // Up to `frames` stereo frames; 0 at the end; -1 with no file open, or when the stream ends
  // before its stated total with nothing delivered in this call.
  long long read(short* out, long long frames);

  int rate() const { return rate_; }
  long long frames() const { return total_; }
  bool exact() const { return total_ > 0; }

 private:
  struct Header {
    int length = 0;  // bytes, CRC-8 included
    int blockSize = 0;
    int channels = 0;
    int assignment = 0;  // 0-7 independent, 8 left/side, 9 right/side, 10 mid/side
    int bits = 0;
    bool variable = false;  // `number` counts samples, not frames
    uint64_t number = 0;
  };
  enum class Parse { kOk, kMore, kInvalid };
  // Parses and checks a frame header at `p`, `bytes` available.
  Parse header(const uint8_t* p, size_t bytes, Header& out) const;

  enum Decoded { kInvalid = 0, kDone = 1, kMore = 2 };

  bool frame();
  Decoded decode();
  bool resync();
  bool subframe(FlacBits& in, int32_t* out, int blockSize, int bits);
  bool residual(FlacBits& in, int32_t* out, int blockSize, int order);
  void emit(const Header& h);

  FILE* file_ = nullptr;
  // Large top-ups; zeros after the data for the bit reader.
  FileBuffer in_{1 << 18, FlacBits::kPadding};
  bool ended_ = false;  // no further frame can be found
  int rate_ = 0;
  int channels_ = 0;
  int bits_ = 0;
  long long total_ = 0;
  int maxBlock_ = 0;
  int fixedBlock_ = 0;
  long long delivered_ = 0;
  long long pendingSilence_ = 0;
  bool resynchronised_ = false;
  std::vector<int16_t> output_;
  int outputCount_ = 0;
  int outputRead_ = 0;
  short* direct_ = nullptr;
  bool decodedDirectly_ = false;
  int directCount_ = 0;
  std::vector<int32_t> channel_[3];
};

}  // namespace solvane
