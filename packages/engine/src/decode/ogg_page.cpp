#include "decode/ogg_page.h"

#include <array>
#include <cstring>

#include "decode/bytes.h"

namespace solvane {

namespace {

// CRC-32 of Ogg: polynomial 0x04C11DB7, MSB first, from zero, no final inversion.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrc = makeCrcTable();

uint32_t crcUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCrc[(crc >> 24) ^ p[i]];
  return crc;
}

}  // namespace

long long pageAt(const uint8_t* p, size_t bytes) {
  if (bytes < OggPage::kHeader) return -1;
  const size_t header = OggPage::kHeader + p[26];
  if (bytes < header) return -1;
  size_t length = header;
  for (size_t i = OggPage::kHeader; i < header; ++i) length += p[i];
  if (bytes < length) return -1;
  // The checksum covers the page with its own field taken as zero.
  static constexpr uint8_t kZero[4] = {};
  uint32_t crc = crcUpdate(0, p, 22);
  crc = crcUpdate(crc, kZero, 4);
  crc = crcUpdate(crc, p + 26, length - 26);
  return crc == le32(p + 22) ? static_cast<long long>(length) : 0;
}

void OggPage::assign(const uint8_t* p) {
  flags = p[5];
  granule = static_cast<int64_t>(le64(p + 6));
  serial = le32(p + 14);
  sequence = le32(p + 18);
  const size_t segments = p[26];
  lacing.assign(p + kHeader, p + kHeader + segments);
  size_t length = 0;
  for (uint8_t l : lacing) length += l;
  body.assign(p + kHeader + segments, p + kHeader + segments + length);
}

size_t OggPage::firstPacket() const {
  size_t length = 0;
  for (uint8_t l : lacing) {
    length += l;
    if (l < 255) break;
  }
  return length;
}

}  // namespace solvane
