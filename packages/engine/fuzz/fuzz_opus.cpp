/*
 * Runs the shared whole-stream decoding check on Opus file input.
 */
#include "decode/opus_file_decoder.h"
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return solvane::fuzz::decodeAll<solvane::OpusFileDecoder>(data, size);
}
