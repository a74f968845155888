/*
 * Runs the shared whole-stream decoding check on MP3 input.
 */
#include "decode/mp3_decoder.h"
#include "fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return solvane::fuzz::decodeAll<solvane::Mp3Decoder>(data, size);
}
