/*
 * Writes and parses the fixed carry header at fixed byte offsets, copying each field with memcpy
 * so unaligned offsets and type punning are not needed. Parsing checks only size and magic,
 * leaving version and state size to the caller.
 */
#include "output/carry_blob.h"

#include <bit>
#include <cstring>

namespace solvane {

// Fields are copied in native byte order, so the build is limited to little-endian targets to
// match the format.
static_assert(std::endian::native == std::endian::little, "the blob is written in memory order");

namespace {
constexpr unsigned char kMagic[4] = {'S', 'C', 'A', 'R'};

template <class T>
void put(unsigned char* out, size_t at, T value) {
  std::memcpy(out + at, &value, sizeof value);
}

template <class T>
T get(const unsigned char* in, size_t at) {
  T value;
  std::memcpy(&value, in + at, sizeof value);
  return value;
}
}  // namespace

void writeCarryHeader(const CarryHeader& h, unsigned char* out) {
  std::memcpy(out, kMagic, 4);
  put(out, 4, h.version);
  put(out, 8, h.stateSize);
  put(out, 12, h.rate);
  put(out, 16, h.lineFrames);
  put(out, 24, h.block);
  put(out, 32, h.generation);
  for (int d = 0; d < kDecks; ++d) put(out, 36 + 4 * static_cast<size_t>(d), h.tracks.rate[d]);
  // Four zero bytes at 52 pad the header, so the int64 frame counts start at 56, a multiple of 8.
  put(out, 52, uint32_t{0});
  for (int d = 0; d < kDecks; ++d) put(out, 56 + 8 * static_cast<size_t>(d), h.tracks.frames[d]);
}

bool readCarryHeader(const unsigned char* in, size_t size, CarryHeader& h) {
  // Null input, too few bytes or wrong magic are refused before any field is read.
  if (in == nullptr || size < kCarryHeaderBytes || std::memcmp(in, kMagic, 4) != 0) return false;
  h.version = get<uint32_t>(in, 4);
  h.stateSize = get<uint32_t>(in, 8);
  h.rate = get<uint32_t>(in, 12);
  h.lineFrames = get<int64_t>(in, 16);
  h.block = get<int64_t>(in, 24);
  h.generation = get<uint32_t>(in, 32);
  for (int d = 0; d < kDecks; ++d) h.tracks.rate[d] = get<int32_t>(in, 36 + 4 * static_cast<size_t>(d));
  // Reading skips the four padding bytes at 52.
  for (int d = 0; d < kDecks; ++d) h.tracks.frames[d] = get<int64_t>(in, 56 + 8 * static_cast<size_t>(d));
  return true;
}

}  // namespace solvane
