/*
 * Packs one block by planning all four stereo signals, choosing the pairing whose two estimated
 * costs sum lowest, and writing those two channel records after a mode byte, in the order
 * decodeBlock reads them. plan and planLinear only estimate; writeChannel recomputes the chosen
 * residuals and writes them. When the estimate is over the limit or the real bit stream overflows
 * its buffer, writeRaw stores the samples unpacked, so a block of any content gets a packed form
 * of at most 961 bytes.
 */
#include <algorithm>
#include <bit>

#include "output/codec/bits.h"
#include "output/codec/block_codec.h"
#include "output/codec/plan.h"
#include "output/codec/format.h"

namespace solvane {
namespace {

// Above this estimate a coded block could not fit in 960 bytes with its mode byte.
constexpr int64_t kMostCodedBits = 7671;

int64_t pairCost(const Plan* plans, int mode) {
  return plans[kPairings[mode].first].cost + plans[kPairings[mode].second].cost;
}

// Left and right first; each later pairing must be strictly cheaper to be taken.
int chooseMode(const Plan* plans) {
  int best = 0;
  for (int mode = 1; mode < kCodedModes; ++mode) {
    // The strict comparison keeps ties on the lower mode, e.g. equal costs for left-right and
    // mid-side stay at mode 0.
    if (pairCost(plans, mode) < pairCost(plans, best)) best = mode;
  }
  return best;
}

int writeRaw(const short* samples, unsigned char* out) {
  // Little-endian pairs after the mode byte, the layout decodeBlock reads for kRawMode.
  out[0] = kRawMode;
  for (int i = 0; i < kBlockSamples; ++i) {
    const auto v = static_cast<uint16_t>(samples[i]);
    out[1 + 2 * i] = static_cast<unsigned char>(v);
    out[2 + 2 * i] = static_cast<unsigned char>(v >> 8);
  }
  return kPackedBlockMax;
}

void writeResiduals(BitWriter& out, const Plan& plan, const int32_t* r) {
  const int parts = 1 << plan.partitionOrder, length = kBlockFrames >> plan.partitionOrder;
  for (int p = 0; p < parts; ++p) {
    // The first partition skips index 0 when the record carries x[0] raw; otherwise each partition
    // spans `length` samples, e.g. 30 at order 3.
    const int from = p == 0 && plan.order > 0 ? 1 : p * length, to = (p + 1) * length;
    const int k = plan.rice[p];
    out.put(static_cast<uint32_t>(k), 4);
    if (k == kEscapeParameter) {
      uint32_t used = 0;
      for (int i = from; i < to; ++i) used |= foldResidual(r[i]);
      // The or of all folded values has the bit length of the largest, so each value fits in width
      // bits; width 0 means every residual is zero and none is written.
      const int width = static_cast<int>(std::bit_width(used));
      out.put(static_cast<uint32_t>(width), 5);
      if (width > 0) {
        for (int i = from; i < to; ++i) out.put(foldResidual(r[i]), width);
      }
    } else {
      for (int i = from; i < to; ++i) out.putRice(foldResidual(r[i]), k);
    }
  }
}

void writeChannel(BitWriter& out, const Plan& plan, const int32_t* x, int bits) {
  // Fields go out in the order readChannel takes them; order and precision are written minus one
  // to fit their 4-bit fields.
  out.put(plan.constant ? 1 : 0, 1);
  if (plan.constant) {
    out.putSigned(x[0], bits);
    return;
  }
  out.put(plan.linear ? 1 : 0, 1);
  int32_t residuals[kBlockFrames];
  // fixedResiduals fills every fixed order at once, so all rows are computed and only the planned
  // order's row is sent.
  int32_t fixed[kMaxFixedOrder + 1][kBlockFrames];
  const int32_t* r = residuals;
  if (plan.linear) {
    out.put(static_cast<uint32_t>(plan.order - 1), 4);
    out.put(static_cast<uint32_t>(plan.precision - 1), 4);
    out.put(static_cast<uint32_t>(plan.shift), 4);
    for (int j = 0; j < plan.order; ++j) out.putSigned(plan.coefficients[j], plan.precision);
    // Residuals are recomputed from the samples, not kept from planning: the warm-up fills
    // r[1..order-1] and the order's table entry fills the rest.
    warmUpResiduals(x, plan.order, residuals);
    linearResiduals::fns[plan.order - 1](x, plan.coefficients, plan.shift, residuals);
  } else {
    out.put(static_cast<uint32_t>(plan.order), 3);
    fixedResiduals(x, fixed);
    r = fixed[plan.order];
  }
  if (plan.order > 0) out.putSigned(x[0], bits);
  out.put(static_cast<uint32_t>(plan.partitionOrder), 2);
  writeResiduals(out, plan, r);
}

}  // namespace

int encodeBlock(const short* samples, unsigned char* out) {
  int32_t signals[kSignalCount][kBlockFrames];
  for (int i = 0; i < kBlockFrames; ++i) {
    const int32_t left = samples[2 * i], right = samples[2 * i + 1];
    signals[kLeft][i] = left;
    signals[kRight][i] = right;
    // Mid floors the sum, e.g. left 3, right -2 gives mid 0 and side 5; the side's low bit lets
    // the decoder get back the bit the floor dropped.
    signals[kMid][i] = (left + right) >> 1;
    signals[kSide][i] = left - right;
  }
  Plan plans[kSignalCount];
  for (int s = 0; s < kSignalCount; ++s) plans[s] = plan(signals[s], kSignalBits[s]);

  // Linear prediction costs the most to search: only the two signals of the pairing that
  // the fixed plans prefer get it, and then the pairing is chosen again.
  const Pairing preliminary = kPairings[chooseMode(plans)];
  for (const Signal s : {preliminary.first, preliminary.second}) {
    if (!plans[s].constant) planLinear(signals[s], kSignalBits[s], plans[s]);
  }
  const int mode = chooseMode(plans);
  // A pairing estimated above the limit goes raw without a bit stream being written.
  if (pairCost(plans, mode) > kMostCodedBits) return writeRaw(samples, out);

  out[0] = static_cast<unsigned char>(mode);
  // The writer gets 959 bytes, so with the mode byte a coded block stays within kCodedBlockMax and
  // decodeBlock accepts its size.
  BitWriter bits(out + 1, kCodedBlockMax - 1);
  for (const Signal s : {kPairings[mode].first, kPairings[mode].second}) {
    writeChannel(bits, plans[s], signals[s], kSignalBits[s]);
  }
  const int length = 1 + bits.finish();
  // The estimate can fall short of the real length: such a block goes raw too.
  return bits.overflowed() ? writeRaw(samples, out) : length;
}

}  // namespace solvane
