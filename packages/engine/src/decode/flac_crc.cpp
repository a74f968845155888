/*
 * Builds the CRC tables once, on first use, through a function-local static. CRC-8 is then
 * computed a byte at a time and CRC-16 sixteen bytes per step.
 */
#include "decode/flac_crc.h"

#include <array>

namespace solvane {

namespace {

struct Tables {
  std::array<uint8_t, 256> crc8{};
  // crc16[k][x]: what byte x contributes when k more bytes follow it in the same 16-byte step.
  std::array<std::array<uint16_t, 256>, 16> crc16{};

  // Each entry shifts its byte through eight polynomial steps. c16 starts with the byte in its top
  // half because CRC-16 runs MSB first.
  Tables() {
    for (unsigned x = 0; x < 256; ++x) {
      unsigned c8 = x;
      unsigned c16 = x << 8;
      for (int bit = 0; bit < 8; ++bit) {
        c8 = (c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1;
        c16 = (c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1;
      }
      crc8[x] = static_cast<uint8_t>(c8);
      crc16[0][x] = static_cast<uint16_t>(c16);
    }
    // crc16[k] runs crc16[k-1] through one more zero byte, so each entry is the byte's effect
    // after k trailing bytes.
    for (int k = 1; k < 16; ++k) {
      for (unsigned x = 0; x < 256; ++x) {
        const uint16_t prev = crc16[k - 1][x];
        crc16[k][x] = static_cast<uint16_t>((prev << 8) ^ crc16[0][prev >> 8]);
      }
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

uint8_t flacCrc8(const uint8_t* data, size_t bytes) {
  const auto& t = tables().crc8;
  uint8_t crc = 0;
  for (size_t i = 0; i < bytes; ++i) crc = t[crc ^ data[i]];
  return crc;
}

uint16_t flacCrc16(const uint8_t* data, size_t bytes) {
  const auto& t = tables().crc16;
  unsigned crc = 0;
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const uint8_t* p = data + i;
    // The two running CRC bytes are xored into the first two data bytes. Because the CRC is linear
    // over xor, the sixteen lookups combine into the state after all sixteen bytes.
    crc = t[15][(crc >> 8) ^ p[0]] ^ t[14][(crc & 0xFF) ^ p[1]] ^ t[13][p[2]] ^ t[12][p[3]] ^ t[11][p[4]] ^
          t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^
          t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
  }
  // The remaining bytes, fewer than 16, go through the one-table path.
  for (; i < bytes; ++i) crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ data[i]];
  return static_cast<uint16_t>(crc);
}

}  // namespace solvane
