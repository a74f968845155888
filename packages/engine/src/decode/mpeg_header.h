#pragma once

#include <cstdint>

namespace solvane {

// The 4-byte header of an MPEG audio frame (Layer I-III; MPEG-1, 2 and 2.5).
struct MpegHeader {
  int version = 0;  // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
  int layer = 0;
  int bitrate = 0;  // kbit/s
  int rate = 0;
  int channels = 0;
  bool crc = false;
  int length = 0;   // bytes of the whole frame
  int samples = 0;  // per channel

  // Bytes before the info tag inside the frame: header, CRC and side information.
  int tagOffset() const;
};

// False for anything that is not a frame header with a stated bitrate (free-format streams,
// whose frame length is not in the header, are not taken).
bool parseMpegHeader(const uint8_t* p, MpegHeader& out);

}  // namespace solvane
