#pragma once

#include <cstddef>
#include <cstdint>

#include "core/inputs.h"

namespace solvane {

// The carry blob: an engine's state at a block boundary with the tails of its echo lines, for
// another engine holding the same tracks to continue from. Little-endian, in order: this
// header, the State record byte for byte (its eight track references written as 1 when set
// and 0 when empty), then one tail per echo line: start and count (int64) and count stereo
// frames of floats. Blobs are read only by engines of the same version and State size.
constexpr uint32_t kCarryVersion = 13;
constexpr size_t kCarryHeaderBytes = 88;
constexpr size_t kCarryTailHeadBytes = 16;

// What the blob says of the tracks on the decks; 0 for an empty deck.
struct CarriedTracks {
  int32_t rate[kDecks] = {};
  int64_t frames[kDecks] = {};
};

struct CarryHeader {
  uint32_t version = kCarryVersion;
  uint32_t stateSize = 0;
  uint32_t rate = 0;
  int64_t lineFrames = 0;  // H: the length of each echo line
  int64_t block = 0;
  uint32_t generation = 0;
  CarriedTracks tracks;
};

void writeCarryHeader(const CarryHeader& header, unsigned char* out);
// False unless `size` holds a header with the magic; the version is read, not checked.
bool readCarryHeader(const unsigned char* blob, size_t size, CarryHeader& header);

}  // namespace solvane
