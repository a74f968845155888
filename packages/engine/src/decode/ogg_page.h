#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace solvane {

// One page of an Ogg stream (RFC 3533), copied out of the file buffer.
struct OggPage {
  static constexpr uint8_t kContinued = 1;
  static constexpr uint8_t kBeginning = 2;
  static constexpr uint8_t kEnd = 4;
  static constexpr size_t kHeader = 27;
  static constexpr size_t kLargest = kHeader + 255 + 255 * 255;

  uint8_t flags = 0;
  int64_t granule = -1;  // -1: no packet ends on this page
  uint32_t serial = 0;
  uint32_t sequence = 0;
  std::vector<uint8_t> lacing;
  std::vector<uint8_t> body;

  // Copies the page at `p`, which pageAt has accepted.
  void assign(const uint8_t* p);
  // Bytes of the first packet that begins on this page (it may go on to the next page).
  size_t firstPacket() const;
};

// The length of a complete page with a correct checksum at `p` (`bytes` available); 0 when the
// checksum fails; -1 when the page is not complete within `bytes`.
long long pageAt(const uint8_t* p, size_t bytes);

}  // namespace solvane
