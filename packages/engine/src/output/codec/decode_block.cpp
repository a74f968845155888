/*
 * Turns a packed block back into 480 interleaved 16-bit samples and checks each field along the
 * way, since the data may be hostile. decodeBlock reads the mode byte and either copies a raw
 * block or reads two channel records through one BitReader. readChannel gets each record's
 * residuals from readResiduals and rebuilds the samples with the fixed or linear predictors.
 * restoreStereo then turns the pair back into left and right. Any failed read, out-of-range sample
 * or leftover length rejects the whole block.
 */
#include <algorithm>

#include "output/codec/bits.h"
#include "output/codec/block_codec.h"
#include "output/codec/prediction.h"
#include "output/codec/format.h"

namespace solvane {
namespace {

// Residuals r[first..239] in 2^p partitions, each behind its 4-bit parameter.
bool readResiduals(BitReader& in, uint32_t partitionOrder, int first, int32_t* r) {
  const int parts = 1 << partitionOrder, length = kBlockFrames >> partitionOrder;
  for (int p = 0; p < parts; ++p) {
    // Partition p covers p*length up to (p+1)*length, except that the first skips the warm-up
    // sample; e.g. order 2 gives length 60, so with first = 1 partition 0 holds 1..59 (59 values)
    // and partition 1 holds 60..119.
    const int from = p == 0 ? first : p * length, count = (p + 1) * length - from;
    uint32_t k, width;
    if (!in.get(4, k)) return false;
    if (k != kEscapeParameter) {
      if (!in.rice(static_cast<int>(k), r + from, count)) return false;
      continue;
    }
    if (!in.get(5, width)) return false;
    // A zero width carries no bits: the encoder sends it when every folded residual of the
    // partition is zero.
    if (width == 0) {
      std::fill(r + from, r + from + count, 0);
      continue;
    }
    for (int i = from; i < from + count; ++i) {
      uint32_t u;
      if (!in.get(static_cast<int>(width), u)) return false;
      r[i] = unfoldResidual(u);
    }
  }
  return true;
}

// One channel record into x[0..239]; every sample must fit in `bits` bits.
bool readChannel(BitReader& in, int bits, int32_t* x) {
  uint32_t constant, linear, order, precision = 0, shift = 0, partitionOrder;
  if (!in.get(1, constant)) return false;
  if (constant) {
    if (!in.getSigned(bits, x[0])) return false;
    std::fill(x + 1, x + kBlockFrames, x[0]);
    return true;
  }
  int32_t coefficients[kMaxLinearOrder];
  if (!in.get(1, linear)) return false;
  if (linear) {
    // Order and precision are stored minus one, so the 4-bit fields give 1..16; an order above
    // kMaxLinearOrder would overrun coefficients and is refused before any is read.
    if (!in.get(4, order) || ++order > kMaxLinearOrder) return false;
    if (!in.get(4, precision) || !in.get(4, shift)) return false;
    ++precision;
    for (uint32_t j = 0; j < order; ++j) {
      if (!in.getSigned(static_cast<int>(precision), coefficients[j])) return false;
    }
  } else if (!in.get(3, order) || order > kMaxFixedOrder) {
    return false;
  }
  // Order 0 predicts from nothing, so only records with order > 0 carry x[0] raw, and their
  // residuals then start at index 1.
  if (order > 0 && !in.getSigned(bits, x[0])) return false;
  int32_t r[kBlockFrames];
  if (!in.get(2, partitionOrder) || !readResiduals(in, partitionOrder, order > 0 ? 1 : 0, r)) return false;

  // The legal range of a `bits`-wide sample, e.g. -65536..65535 for the 17-bit side; each restored
  // sample is checked against it.
  const int32_t lo = -(1 << (bits - 1)), hi = (1 << (bits - 1)) - 1;
  const int n = static_cast<int>(order);
  if (!linear) return restoreFixed(r, n, lo, hi, x);
  // A linear record rebuilds x[1..order-1] with the first and second differences that fixed
  // prediction also uses, then the table entry for its order predicts the rest.
  return restoreWarmUp(r, n, lo, hi, x) && restoreLinear::fns[n - 1](r, coefficients, static_cast<int>(shift), lo, hi, x);
}

// Left and right from the two channels of a mode; false when either leaves 16 bits.
bool restoreStereo(unsigned char mode, const int32_t* a, const int32_t* b, int32_t* left, int32_t* right) {
  switch (mode) {
    case 0:
      std::copy(a, a + kBlockFrames, left);
      std::copy(b, b + kBlockFrames, right);
      break;
    case 1:
      for (int i = 0; i < kBlockFrames; ++i) left[i] = a[i], right[i] = a[i] - b[i];
      break;
    case 2:
      for (int i = 0; i < kBlockFrames; ++i) left[i] = a[i] + b[i], right[i] = b[i];
      break;
    default:
      // Mid and side: the side's low bit restores the one the mid lost.
      for (int i = 0; i < kBlockFrames; ++i) {
        // Mid and side come from l + r and l - r, which share their parity, so t is l + r: for l =
        // 3, r = -2, mid 0 and side 5 give t = 1, left (1 + 5) >> 1 = 3 and right (1 - 5) >> 1 =
        // -2.
        const int32_t t = (a[i] << 1) | (b[i] & 1);
        left[i] = (t + b[i]) >> 1;
        right[i] = (t - b[i]) >> 1;
      }
  }
  bool fits = true;
  for (int i = 0; i < kBlockFrames; ++i) fits &= left[i] >= -32768 && left[i] <= 32767 && right[i] >= -32768 && right[i] <= 32767;
  return fits;
}

}  // namespace

bool decodeBlock(const unsigned char* data, int size, short* samples) {
  if (data == nullptr || size <= 0) return false;
  const unsigned char mode = data[0];
  if (mode == kRawMode) {
    // A raw block is exactly 961 bytes, each sample as two little-endian bytes.
    if (size != kPackedBlockMax) return false;
    for (int i = 0; i < kBlockSamples; ++i) {
      samples[i] = static_cast<short>(static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8));
    }
    return true;
  }
  // Coded blocks are at most 960 bytes, so a 961-byte block can only be raw.
  if (mode >= kCodedModes || size > kCodedBlockMax) return false;

  BitReader in(data + 1, size - 1);
  const Pairing pairing = kPairings[mode];
  int32_t first[kBlockFrames], second[kBlockFrames];
  // Each channel is read at its signal's width, so the constant and warm-up fields of a side
  // channel are 17 bits wide.
  if (!readChannel(in, kSignalBits[pairing.first], first) || !readChannel(in, kSignalBits[pairing.second], second)) {
    return false;
  }
  // Only the zero padding of the last byte may remain.
  if (8LL * (size - 1) - in.consumed() >= 8) return false;

  int32_t left[kBlockFrames], right[kBlockFrames];
  // Stereo is restored only after both records are read and the length is checked, and samples are
  // written only once every value fits 16 bits.
  if (!restoreStereo(mode, first, second, left, right)) return false;
  for (int i = 0; i < kBlockFrames; ++i) {
    samples[2 * i] = static_cast<short>(left[i]);
    samples[2 * i + 1] = static_cast<short>(right[i]);
  }
  return true;
}

}  // namespace solvane
