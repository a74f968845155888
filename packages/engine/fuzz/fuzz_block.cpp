// Packed blocks from another machine: decoding must never read or write out of bounds, and
// whatever decodes must survive the encoder and decode again to the same samples.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "output/codec/block_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace solvane;
  if (size > INT_MAX) return 0;
  std::vector<short> samples(kBlockSamples);  // exactly 480: a write past them is caught
  if (!decodeBlock(data, static_cast<int>(size), samples.data())) return 0;

  std::vector<unsigned char> packed(kPackedBlockMax);
  const int length = encodeBlock(samples.data(), packed.data());
  if (length < 1 || length > kPackedBlockMax || (length == kPackedBlockMax) != (packed[0] == kRawMode)) std::abort();
  packed.resize(static_cast<size_t>(length));
  std::vector<short> again(kBlockSamples);
  if (!decodeBlock(packed.data(), length, again.data()) || again != samples) std::abort();
  return 0;
}
