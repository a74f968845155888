#pragma once

#include <cstddef>
#include <cstdint>

namespace solvane {

// The frame checksums of FLAC (RFC 9639): CRC-8, polynomial 0x07, over frame headers, and
// CRC-16, polynomial 0x8005, over whole frames; both MSB first from zero. Tables are built on
// first use.
uint8_t flacCrc8(const uint8_t* data, size_t bytes);
uint16_t flacCrc16(const uint8_t* data, size_t bytes);

}  // namespace solvane
