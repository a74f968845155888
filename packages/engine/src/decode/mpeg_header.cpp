#include "decode/mpeg_header.h"

namespace solvane {

namespace {

// kbit/s by [MPEG-1 or not][layer - 1][index]
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kRates[3] = {44100, 48000, 32000};

}  // namespace

int MpegHeader::tagOffset() const {
  const bool mono = channels == 1;
  const int side = version == 10 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return 4 + (crc ? 2 : 0) + side;
}

bool parseMpegHeader(const uint8_t* p, MpegHeader& h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int versionBits = p[1] >> 3 & 3;
  const int layerBits = p[1] >> 1 & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = p[2] >> 2 & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  h.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
  h.layer = 4 - layerBits;
  const bool mpeg1 = h.version == 10;
  h.bitrate = kBitrates[mpeg1 ? 0 : 1][h.layer - 1][bitrateIndex];
  h.rate = kRates[rateIndex] >> (mpeg1 ? 0 : h.version == 20 ? 1 : 2);
  h.channels = (p[3] >> 6) == 3 ? 1 : 2;
  h.crc = (p[1] & 1) == 0;
  const int padding = p[2] >> 1 & 1;
  if (h.layer == 1) {
    h.samples = 384;
    h.length = (12 * h.bitrate * 1000 / h.rate + padding) * 4;
  } else {
    h.samples = h.layer == 3 && !mpeg1 ? 576 : 1152;
    h.length = h.samples / 8 * h.bitrate * 1000 / h.rate + padding;
  }
  return true;
}

}  // namespace solvane
