/*
 * Reads little- and big-endian unsigned integers from unaligned byte pointers, and compares
 * four-byte tags. In le32 and be32 each byte is widened to uint32_t before shifting, so the top
 * byte never lands in a signed int.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace solvane {

// Fixed-width integers stored in file headers, read from unaligned bytes.

inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// The low word comes from p and the high word from p + 4.
inline uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}
inline uint64_t be64(const unsigned char* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

// Compares four bytes only. The array size of 5 makes the argument a four-letter literal plus its
// terminating null.
inline bool tagIs(const unsigned char* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace solvane
