#pragma once

// The packed form of one rendered block (240 stereo frames of 16-bit samples) for streaming:
// lossless, 1..961 bytes. Byte 0 is the mode: 0-3 a bit stream of two channel records (left and
// right, left and side, side and right, mid and side), 32 the 480 samples raw.

#include "output/bus.h"

namespace solvane {

constexpr int kBlockSamples = 2 * kBlockFrames;
constexpr int kPackedBlockMax = 1 + 2 * kBlockSamples;  // a raw block
constexpr int kCodedBlockMax = kPackedBlockMax - 1;
constexpr unsigned char kRawMode = 32;

// Packs 480 interleaved samples into out, which must have room for kPackedBlockMax bytes;
// returns the length (1..961). Pure: no state, no allocation, no lock; safe on the audio thread.
int encodeBlock(const short* samples, unsigned char* out);

// Unpacks a block of `size` bytes into 480 interleaved samples; true only for a valid block.
// Reads nothing past `size` and writes nothing but the samples (on failure they hold no
// meaning). Any thread; the data may be hostile.
bool decodeBlock(const unsigned char* data, int size, short* samples);

}  // namespace solvane
