#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "decode/file_buffer.h"
#include "decode/ogg_page.h"

struct OpusDecoder;

namespace solvane {

// Ogg Opus files (RFC 7845) to interleaved 16-bit stereo at 48000 Hz. The Ogg layer is ours:
// pages with their checksums, packets across pages, the choice of the Opus stream among others,
// and recovery from damaged or missing pages with silence of the right length. libopus decodes
// the packets. Honours the pre-skip, the output gain and the end trimming. One thread at a time.
class OpusFileDecoder {
 public:
  OpusFileDecoder() = default;
  OpusFileDecoder(const OpusFileDecoder&) = delete;
  OpusFileDecoder& operator=(const OpusFileDecoder&) = delete;
  ~OpusFileDecoder();

  bool open(const char* path);
  long long read(short* out, long long frames);

  int rate() const { return 48000; }
  long long frames() const { return total_; }
  bool exact() const { return total_ > 0; }

 private:
  bool page(OggPage& out);
  bool next();
  void take(const short* samples, long long count);
  void findLastPage(long long size);
  // Splits the page into packets, joining a packet continued from the previous page.
  void assemble(const OggPage& p);

  FILE* file_ = nullptr;
  FileBuffer in_{65536, 0};
  OpusDecoder* decoder_ = nullptr;
  uint32_t serial_ = 0;
  uint32_t lastSequence_ = 0;
  bool discontinuity_ = false;
  int preSkip_ = 0;
  long long total_ = 0;
  long long decodedPosition_ = 0;
  long long emittedPosition_ = 0;
  std::vector<uint8_t> partial_;
  bool partialPending_ = false;
  std::vector<int16_t> output_;
  size_t outputRead_ = 0;  // in samples
  std::vector<int16_t> decodeBuffer_;
  long long pendingSilence_ = 0;
  long long plausibleLimit_ = 0;
  OggPage firstAudioPage_;
  bool haveFirstAudioPage_ = false;
  bool ended_ = false;
  bool lastFound_ = false;
  int64_t lastGranule_ = -1;
  uint32_t lastSerial_ = 0;
  OggPage page_;
  // The complete packets of the page being decoded, as spans of `packetBytes_`.
  std::vector<uint8_t> packetBytes_;
  std::vector<std::pair<size_t, size_t>> packets_;
};

}  // namespace solvane
