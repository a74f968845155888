/*
 * Forwards the flat block pack and unpack calls straight to the lossless codec's encode and
 * decode.
 */
#include "jni/block_api.h"

#include "output/codec/block_codec.h"

int solvane_block_pack(const short* samples, unsigned char* out) { return solvane::encodeBlock(samples, out); }

bool solvane_block_unpack(const unsigned char* data, int size, short* samples) {
  return solvane::decodeBlock(data, size, samples);
}
