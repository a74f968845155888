/*
 * Implements streaming over Outputs. A receiver is an Outputs built with a null first argument and
 * a backend, and push calls feed it. Read calls pull rendered blocks from an engine's outputs. The
 * packed variants run each block through the block codec using a stack buffer of kBlockSamples
 * shorts. Carry blobs move render state between instances: take copies the state into a heap array
 * that the caller frees with solvane_carry_free, and start_from hands a blob to a held Outputs.
 */
#include "jni/stream_api.h"

#include <cstring>
#include <vector>

#include "jni/block_api.h"
#include "output/codec/block_codec.h"
#include "output/outputs.h"

using solvane::kBlockSamples;
using solvane::Outputs;

Outputs* solvane_receiver_create(solvane::Backend* backend) { return new Outputs(nullptr, backend); }

void solvane_receiver_destroy(Outputs* receiver) { delete receiver; }

bool solvane_outputs_read_block(Outputs* outputs, int bus, unsigned long long block, short* out, double* time,
                                unsigned* generation) {
  // time and generation are dereferenced unchecked, so both must be non-null. The block number is
  // reinterpreted as signed.
  return outputs->readBlock(bus, static_cast<long long>(block), out, *time, *generation);
}

int solvane_outputs_read_packed(Outputs* outputs, int bus, unsigned long long block, unsigned char* out,
                                double* time, unsigned* generation) {
  short samples[kBlockSamples];
  if (!solvane_outputs_read_block(outputs, bus, block, samples, time, generation)) return 0;
  return solvane_block_pack(samples, out);
}

void solvane_outputs_push_block(Outputs* outputs, int bus, unsigned long long block, int generation, double time,
                                const short* samples) {
  outputs->pushBlock(bus, static_cast<long long>(block), static_cast<unsigned>(generation), time, samples);
}

bool solvane_outputs_push_packed(Outputs* outputs, int bus, unsigned long long block, int generation, double time,
                                 const unsigned char* data, int size) {
  short samples[kBlockSamples];
  // A block that fails to unpack is never pushed, so the outputs only ever see complete blocks.
  if (!solvane_block_unpack(data, size, samples)) return false;
  solvane_outputs_push_block(outputs, bus, block, generation, time, samples);
  return true;
}

long long solvane_outputs_blocks_ready(Outputs* outputs) { return outputs->blocksReady(); }

long long solvane_outputs_take_rewound(Outputs* outputs) { return outputs->takeRewound(); }

void solvane_outputs_want_carry(Outputs* outputs) { outputs->wantCarry(); }

long long solvane_outputs_take_carry(Outputs* outputs, void** blob) {
  *blob = nullptr;
  // The carry is copied from its vector into new[] storage so that a C caller can free it through
  // solvane_carry_free.
  const std::vector<unsigned char> carried = outputs->takeCarry();
  if (carried.empty()) return 0;
  auto* copy = new unsigned char[carried.size()];
  std::memcpy(copy, carried.data(), carried.size());
  *blob = copy;
  return static_cast<long long>(carried.size());
}

void solvane_carry_free(void* blob) { delete[] static_cast<unsigned char*>(blob); }

void solvane_outputs_hold(Outputs* outputs) { outputs->hold(); }

long long solvane_outputs_start_from(Outputs* outputs, const unsigned char* blob, long long size, double shift,
                                     unsigned long long frame, double time, double rate, double lead) {
  // This check comes first because startFrom takes a size_t, and a negative size would otherwise
  // convert to a huge length.
  if (blob == nullptr || size <= 0) return -1;
  return outputs->startFrom(blob, static_cast<size_t>(size), shift, frame, time, rate, lead);
}
