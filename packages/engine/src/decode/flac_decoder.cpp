/*
 * Decodes a FLAC file into interleaved 16-bit stereo. open() walks the metadata and keeps only the
 * STREAMINFO limits. read() serves pending silence first, then buffered output, then new frames,
 * decoded either straight into the caller's memory or into output_. frame() grows its buffered
 * request until decode() can parse a whole frame. decode() checks the header CRC-8, decodes
 * subframes through residual() and the predictors, verifies the CRC-16, undoes stereo
 * decorrelation and calls emit(). On a bad frame, resync() scans for the next header with a
 * matching CRC, and that header's frame number turns the skipped span into silence.
 */
#include "decode/flac_decoder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "decode/bytes.h"
#include "decode/flac_bits.h"
#include "decode/flac_crc.h"
#include "decode/open_file.h"

namespace solvane {

namespace {

constexpr size_t kMaxRequest = 0x3FFFFFF;  // a frame needing more than this counts as invalid
constexpr size_t kScanAhead = 64;          // more than the longest frame header

// Linear prediction. `Sum` is uint32_t when the sum cannot overflow 32 bits for a valid stream
// (unsigned, so that a hostile stream gives wrong samples, never undefined ones), else int64_t,
// which cannot overflow for any 32-bit input.
template <typename Sum>
int32_t predicted(int32_t residual, Sum sum, int shift) {
  if constexpr (std::is_unsigned_v<Sum>) {
    // The sum is cast to signed before shifting, so the shift is arithmetic. The addition is done
    // in uint32_t, so it wraps.
    return static_cast<int32_t>(static_cast<uint32_t>(residual) +
                                static_cast<uint32_t>(static_cast<int32_t>(sum) >> shift));
  } else {
    // The residual widens to int64_t; only the final result is truncated to 32 bits.
    return static_cast<int32_t>(residual + (sum >> shift));
  }
}

// The last `Order` samples stay in locals: reading them back from the buffer would put a
// store-to-load round trip on the dependency chain from one sample to the next.
template <typename Sum, int Order>
void predict(int32_t* x, int n, const int32_t* c, int shift) {
  Sum coefficient[Order];
  Sum history[Order];  // history[0] is the newest sample
  for (int j = 0; j < Order; ++j) {
    coefficient[j] = static_cast<Sum>(c[j]);
    // history[j] holds x[i-1-j]. For Order 2, history[0] = x[1] and history[1] = x[0], so the
    // first sum c[0]*x[1] + c[1]*x[0] matches the generic loop's c[j]*x[i-1-j].
    history[j] = static_cast<Sum>(x[Order - 1 - j]);
  }
  for (int i = Order; i < n; ++i) {
    // The newest sample's term goes last: the older terms are ready early and overlap with
    // the previous sample's work.
    Sum sum = 0;
#pragma GCC unroll 32
    for (int j = Order - 1; j > 0; --j) sum += coefficient[j] * history[j];
    sum += coefficient[0] * history[0];
    x[i] = predicted(x[i], sum, shift);
#pragma GCC unroll 32
    // Slides the window by one, dropping the oldest sample; the new sample then goes in front.
    for (int j = Order - 1; j > 0; --j) history[j] = history[j - 1];
    history[0] = static_cast<Sum>(x[i]);
  }
}

template <typename Sum>
void predict(int32_t* x, int n, const int32_t* c, int order, int shift) {
  // Orders 1 to 12 get an unrolled body that keeps the history in locals. Higher orders use the
  // generic loop, which reads the history back from x.
  switch (order) {
    case 1: return predict<Sum, 1>(x, n, c, shift);
    case 2: return predict<Sum, 2>(x, n, c, shift);
    case 3: return predict<Sum, 3>(x, n, c, shift);
    case 4: return predict<Sum, 4>(x, n, c, shift);
    case 5: return predict<Sum, 5>(x, n, c, shift);
    case 6: return predict<Sum, 6>(x, n, c, shift);
    case 7: return predict<Sum, 7>(x, n, c, shift);
    case 8: return predict<Sum, 8>(x, n, c, shift);
    case 9: return predict<Sum, 9>(x, n, c, shift);
    case 10: return predict<Sum, 10>(x, n, c, shift);
    case 11: return predict<Sum, 11>(x, n, c, shift);
    case 12: return predict<Sum, 12>(x, n, c, shift);
    default:
      for (int i = order; i < n; ++i) {
        Sum sum = 0;
        for (int j = 0; j < order; ++j) sum += static_cast<Sum>(c[j]) * static_cast<Sum>(x[i - 1 - j]);
        x[i] = predicted(x[i], sum, shift);
      }
  }
}

// The fixed polynomial predictors, with the previous samples held in locals as above.
// Unsigned arithmetic wraps exactly as the stream intends.
void predictFixed(int32_t* x, int n, int order) {
  auto* u = reinterpret_cast<uint32_t*>(x);
  // Order 0 leaves the residuals as the samples. With n <= order, every sample is a warm-up value
  // that was already read.
  if (order == 0 || n <= order) return;
  uint32_t a = u[order - 1];                   // x[i - 1]
  uint32_t b = order >= 2 ? u[order - 2] : 0;  // x[i - 2]
  uint32_t c = order >= 3 ? u[order - 3] : 0;  // x[i - 3]
  uint32_t d = order >= 4 ? u[order - 4] : 0;  // x[i - 4]
  for (int i = order; i < n; ++i) {
    uint32_t next;
    // The predictions are binomial differences. For order 2, previous samples 10 then 13 predict
    // 2*13 - 10 = 16, and a residual of -1 gives 15.
    switch (order) {
      case 1: next = u[i] + a; break;
      case 2: next = u[i] + 2 * a - b; break;
      case 3: next = u[i] + 3 * a - 3 * b + c; break;
      default: next = u[i] + 4 * a - 6 * b + 4 * c - d; break;
    }
    u[i] = next;
    d = c;
    c = b;
    b = a;
    a = next;
  }
}

// Returns the smallest bits with 1 << bits >= v: 1 gives 0, 5 gives 3, 32 gives 5.
int ceilLog2(int v) {
  int bits = 0;
  while ((1 << bits) < v) ++bits;
  return bits;
}

// Shift picks the branch at compile time; shift is the runtime amount. Deeper samples lose their
// low bits, so 24-bit 0x123456 becomes 0x1234. Shallower ones move up through uint32_t, so 8-bit 5
// becomes 1280.
template <int Shift>
void interleave(short* out, const int32_t* left, const int32_t* right, int n, int shift) {
  for (int i = 0; i < n; ++i) {
    if constexpr (Shift > 0) {
      out[2 * i] = static_cast<short>(left[i] >> shift);
      out[2 * i + 1] = static_cast<short>(right[i] >> shift);
    } else if constexpr (Shift < 0) {
      out[2 * i] = static_cast<short>(static_cast<uint32_t>(left[i]) << shift);
      out[2 * i + 1] = static_cast<short>(static_cast<uint32_t>(right[i]) << shift);
    } else {
      out[2 * i] = static_cast<short>(left[i]);
      out[2 * i + 1] = static_cast<short>(right[i]);
    }
  }
}

}  // namespace

FlacDecoder::~FlacDecoder() {
  if (file_) std::fclose(file_);
}

// Checks the magic, then walks the metadata blocks. Each block header holds a last-block flag, a
// 7-bit type and a 24-bit length. The file is sought past every block by the running offset, so
// only a type-0 block of at least 34 bytes is read.
bool FlacDecoder::open(const char* path) {
  file_ = openFile(path);
  if (!file_) return false;
  uint8_t magic[4];
  if (std::fread(magic, 1, 4, file_) != 4 || std::memcmp(magic, "fLaC", 4) != 0) return false;
  long long offset = 4;
  for (bool last = false; !last;) {
    uint8_t block[4];
    if (std::fread(block, 1, 4, file_) != 4) return false;
    last = (block[0] & 0x80) != 0;
    const long long length = block[1] << 16 | block[2] << 8 | block[3];
    offset += 4;
    if ((block[0] & 0x7F) == 0 && length >= 34) {
      uint8_t info[34];
      if (std::fread(info, 1, 34, file_) != 34) return false;
      // STREAMINFO is bit-packed: the max block size in bytes 2-3, a 20-bit rate, 3-bit channels
      // minus one, 5-bit depth minus one, and a 36-bit total sample count that is 0 when unknown.
      maxBlock_ = be16(info + 2);
      rate_ = info[10] << 12 | info[11] << 4 | info[12] >> 4;
      channels_ = ((info[12] >> 1) & 7) + 1;
      bits_ = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
      total_ = static_cast<long long>(static_cast<uint64_t>(info[13] & 0xF) << 32 | be32(info + 14));
    }
    offset += length;
    if (!seekFile(file_, offset)) return false;
  }
  // Requires depths 4 to 24 and a max block of at least 16. The buffers are sized from maxBlock_,
  // and header() rejects any larger block.
  if (rate_ <= 0 || bits_ < 4 || bits_ > 24 || maxBlock_ < 16) return false;
  output_.assign(static_cast<size_t>(maxBlock_) * 2, 0);
  for (auto& c : channel_) c.assign(static_cast<size_t>(maxBlock_), 0);
  return true;
}

// Checks the sync bytes before anything else, so a non-frame is rejected from one or two bytes.
// kMore is returned only while the header may still be incomplete.
FlacDecoder::Parse FlacDecoder::header(const uint8_t* p, size_t bytes, Header& h) const {
  if (bytes >= 1 && p[0] != 0xFF) return Parse::kInvalid;
  if (bytes >= 2 && (p[1] & 0xFE) != 0xF8) return Parse::kInvalid;
  if (bytes < 5) return Parse::kMore;
  h.variable = (p[1] & 1) != 0;
  const int sizeCode = p[2] >> 4;
  const int rateCode = p[2] & 0xF;
  h.assignment = p[3] >> 4;
  const int depthCode = (p[3] >> 1) & 7;
  // Reserved values, and 32-bit samples, which this decoder does not take.
  if (sizeCode == 0 || rateCode == 15 || h.assignment >= 11 || depthCode == 3 || depthCode == 7 || (p[3] & 1)) {
    return Parse::kInvalid;
  }
  // The frame or sample number, coded like UTF-8 up to 7 bytes.
  size_t i = 4;
  const uint8_t first = p[i++];
  int extra = 0;
  uint64_t number = first;
  // Leading one bits count the extra bytes, as in UTF-8. First byte 0xC5 means one extra byte, and
  // its value bits are 0x05. Fixed-size streams allow up to 5 extra bytes, variable-size streams
  // 6.
  if (first >= 0x80) {
    while (extra < 7 && (first << extra & 0x40)) ++extra;
    if (extra == 0 || extra > (h.variable ? 6 : 5)) return Parse::kInvalid;
    // With 6 extra bytes the first byte carries no value bits.
    number = extra == 6 ? 0 : first & (0x3F >> extra);
  }
  const size_t extraSize = sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
  const size_t extraRate = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
  // The 5 comes from four fixed bytes plus the first number byte; the final 1 is the CRC-8 byte.
  // With one extra byte and a 16-bit block size: 5 + 1 + 2 + 0 + 1 = 9 bytes.
  const size_t length = i + static_cast<size_t>(extra) + extraSize + extraRate + 1;
  if (bytes < length) return Parse::kMore;
  for (int k = 0; k < extra; ++k) {
    const uint8_t b = p[i++];
    if ((b & 0xC0) != 0x80) return Parse::kInvalid;
    number = number << 6 | (b & 0x3F);
  }
  // Size code 1 is 192. Codes 2-5 give 576, 1152, 2304 and 4608. Codes 6 and 7 read 8 or 16 bits
  // plus one. Codes 8-15 give 256 << (code - 8), so 12 gives 4096.
  int blockSize;
  if (sizeCode == 1) {
    blockSize = 192;
  } else if (sizeCode <= 5) {
    blockSize = 576 << (sizeCode - 2);
  } else if (sizeCode == 6) {
    blockSize = p[i] + 1;
  } else if (sizeCode == 7) {
    blockSize = be16(p + i) + 1;
  } else {
    blockSize = 256 << (sizeCode - 8);
  }
  // The CRC-8 covers every header byte before the CRC byte. Blocks above maxBlock_ are refused so
  // they never overrun the channel buffers.
  if (flacCrc8(p, length - 1) != p[length - 1]) return Parse::kInvalid;
  if (blockSize > maxBlock_) return Parse::kInvalid;
  // Depth code 0 defers to STREAMINFO; codes 3 and 7 were rejected above.
  static constexpr int kDepths[8] = {0, 8, 12, 0, 16, 20, 24, 0};
  h.length = static_cast<int>(length);
  h.blockSize = blockSize;
  // Assignments 0-7 are one to eight independent channels. Assignments 8-10 are two channels coded
  // as left/side, side/right and mid/side.
  h.channels = h.assignment < 8 ? h.assignment + 1 : 2;
  h.bits = depthCode == 0 ? bits_ : kDepths[depthCode];
  h.number = number;
  return Parse::kOk;
}

// Method 0 has 4-bit Rice parameters with escape 15; method 1 has 5-bit parameters with escape 31.
// The first of the 2^order partitions is shorter by the predictor order, because warm-up samples
// already fill out[0..order). With block 4096, partition order 4 and predictor order 8, there are
// 16 partitions of 256, and the first holds 248 residuals.
bool FlacDecoder::residual(FlacBits& in, int32_t* out, int blockSize, int order) {
  const uint32_t method = in.bits(2);
  if (method > 1) return false;
  const int parameterBits = method == 0 ? 4 : 5;
  const uint32_t escape = method == 0 ? 15 : 31;
  const int partitionOrder = static_cast<int>(in.bits(4));
  if (blockSize & ((1 << partitionOrder) - 1)) return false;
  const int partitionLength = blockSize >> partitionOrder;
  if (partitionLength < order) return false;
  int32_t* x = out + order;
  for (int part = 0; part < 1 << partitionOrder; ++part) {
    const int count = part == 0 ? partitionLength - order : partitionLength;
    const uint32_t parameter = in.bits(parameterBits);
    // An escaped partition stores raw signed values `width` bits wide, and need() checks the whole
    // span up front. Width 0 yields zeros.
    if (parameter == escape) {
      const int width = static_cast<int>(in.bits(5));
      if (!in.need(static_cast<uint64_t>(count) * static_cast<uint64_t>(width))) return false;
      for (int j = 0; j < count; ++j) x[j] = in.signedBits(width);
    } else {
      // Overruns inside rice() surface through the overrun() check that follows.
      in.rice(x, count, static_cast<int>(parameter));
    }
    if (in.overrun()) return false;
    x += count;
  }
  return true;
}

// The 8-bit header is a zero pad bit, six type bits and a wasted-bits flag. Type 0 is constant, 1
// verbatim, 8-12 fixed orders 0-4 and 32-63 LPC orders 1-32; every other type fails. The warm-up
// samples are read raw at the current depth.
bool FlacDecoder::subframe(FlacBits& in, int32_t* out, int blockSize, int bits) {
  const uint32_t head = in.bits(8);
  if (head & 0x80) return false;
  const uint32_t type = head >> 1 & 0x3F;
  int wasted = 0;
  if (head & 1) {
    wasted = static_cast<int>(in.unary()) + 1;
    // At least one bit must remain. A 17-bit side channel with 2 wasted bits decodes 15-bit
    // values, and the shift at the end restores them.
    if (wasted >= bits) return false;
    bits -= wasted;
  }
  if (in.overrun()) return false;
  if (type == 0) {
    std::fill(out, out + blockSize, in.signedBits(bits));
  } else if (type == 1) {
    if (!in.need(static_cast<uint64_t>(blockSize) * static_cast<uint64_t>(bits))) return false;
    for (int i = 0; i < blockSize; ++i) out[i] = in.signedBits(bits);
  } else if (type >= 8 && type <= 12) {
    const int order = static_cast<int>(type) - 8;
    if (order > blockSize) return false;
    for (int i = 0; i < order; ++i) out[i] = in.signedBits(bits);
    if (!residual(in, out, blockSize, order)) return false;
    predictFixed(out, blockSize, order);
  } else if (type >= 32) {
    const int order = static_cast<int>(type) - 31;
    if (order > blockSize) return false;
    for (int i = 0; i < order; ++i) out[i] = in.signedBits(bits);
    const int precision = static_cast<int>(in.bits(4)) + 1;
    // A precision field of 15 (precision 16) is refused.
    if (precision == 16) return false;
    const int shift = in.signedBits(5);
    if (shift < 0) return false;
    int32_t coefficients[32];
    for (int i = 0; i < order; ++i) coefficients[i] = in.signedBits(precision);
    if (!residual(in, out, blockSize, order)) return false;
    // 32-bit sums are used when depth plus precision plus log2(order) fits in 32 bits. For
    // example, 17-bit side samples with precision 15 and order 32 need 17 + 15 + 5 = 37 bits, so
    // int64_t is used.
    if (bits + precision + ceilLog2(order) <= 32) {
      predict<uint32_t>(out, blockSize, coefficients, order, shift);
    } else {
      predict<int64_t>(out, blockSize, coefficients, order, shift);
    }
  } else {
    return false;
  }
  if (wasted > 0) {
    // The shift is done in uint32_t, so a high bit is never shifted into a signed overflow.
    for (int i = 0; i < blockSize; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) << wasted);
  }
  return !in.overrun();
}

// Failing because the buffered bytes ran out gives kMore, so frame() asks for more; once the file
// has ended it counts as invalid. On any early return nothing is consumed, so a retry starts from
// the same byte.
FlacDecoder::Decoded FlacDecoder::decode() {
  const uint8_t* p = in_.data();
  const size_t available = in_.available();
  const Decoded more = in_.endOfFile() ? kInvalid : kMore;
  Header h;
  const Parse parsed = header(p, available, h);
  if (parsed != Parse::kOk) return parsed == Parse::kMore ? more : kInvalid;
  FlacBits in(p + h.length, available - static_cast<size_t>(h.length));
  for (int ch = 0; ch < h.channels; ++ch) {
    // The side channel carries one extra bit: channel 1 for left/side (8) and mid/side (10),
    // channel 0 for side/right (9).
    const bool side =
        (h.assignment == 8 && ch == 1) || (h.assignment == 9 && ch == 0) || (h.assignment == 10 && ch == 1);
    // Subframes past the third all decode into the third buffer, and only the first two reach the
    // output.
    if (!subframe(in, channel_[std::min(ch, 2)].data(), h.blockSize, h.bits + (side ? 1 : 0))) {
      return in.overrun() ? more : kInvalid;
    }
  }
  in.alignToByte();
  // The CRC-16 occupies the 16 bits after the byte-aligned end of the subframes.
  if (!in.need(16)) return more;
  const size_t length = static_cast<size_t>(h.length) + in.position() / 8 + 2;
  // Running the CRC over the frame including its stored CRC gives 0 when they match.
  if (flacCrc16(p, length) != 0) return kInvalid;

  int32_t* left = channel_[0].data();
  int32_t* right = channel_[1].data();
  const int n = h.blockSize;
  // Left/side: right = left - side. Side/right: left = side + right. For mid/side, mid is rebuilt
  // with side's low bit, because mid was stored halved. Mid 5 and side 3 give 11, so left = (11 +
  // 3) >> 1 = 7 and right = (11 - 3) >> 1 = 4.
  if (h.assignment == 8) {
    for (int i = 0; i < n; ++i)
      right[i] = static_cast<int32_t>(static_cast<uint32_t>(left[i]) - static_cast<uint32_t>(right[i]));
  } else if (h.assignment == 9) {
    for (int i = 0; i < n; ++i)
      left[i] = static_cast<int32_t>(static_cast<uint32_t>(left[i]) + static_cast<uint32_t>(right[i]));
  } else if (h.assignment == 10) {
    // At most 25 bits each in a valid stream, so the 32-bit sums are exact.
    for (int i = 0; i < n; ++i) {
      const uint32_t mid = static_cast<uint32_t>(left[i]) << 1 | (static_cast<uint32_t>(right[i]) & 1);
      const auto side = static_cast<uint32_t>(right[i]);
      left[i] = static_cast<int32_t>(mid + side) >> 1;
      right[i] = static_cast<int32_t>(mid - side) >> 1;
    }
  }

  // After a search, the header says where this frame belongs; the gap becomes silence. Frame
  // numbers count blocks of the stream's fixed size, known from the first good frame; when the
  // very first frame was the one lost, this frame's own size stands in for it.
  if (resynchronised_) {
    // With fixed blocks of 4096, 40960 frames delivered and frame number 12 arriving, start is
    // 49152 and 8192 frames of silence are queued. A start at or before delivered_, or beyond a
    // known total_, queues none.
    const uint64_t block = static_cast<uint64_t>(fixedBlock_ > 0 ? fixedBlock_ : n);
    const uint64_t start = h.variable ? h.number : h.number * block;
    if (start > static_cast<uint64_t>(delivered_) && (total_ == 0 || start <= static_cast<uint64_t>(total_))) {
      pendingSilence_ = static_cast<long long>(start) - delivered_;
    }
    resynchronised_ = false;
  }
  if (fixedBlock_ == 0) fixedBlock_ = n;
  emit(h);
  // Consumed only on success: the CRC-16 length covers the header, the subframes and the CRC
  // bytes.
  in_.consume(length);
  return kDone;
}

// Decodes into the caller's buffer only when read() offered one and no silence is pending, because
// the silence has to come out first. Otherwise it decodes into output_ for read() to copy. Mono
// uses the one channel for both sides.
void FlacDecoder::emit(const Header& h) {
  const int n = h.blockSize;
  const bool direct = direct_ != nullptr && pendingSilence_ == 0;
  short* out = direct ? direct_ : output_.data();
  const int32_t* left = channel_[0].data();
  const int32_t* right = h.channels == 1 ? left : channel_[1].data();
  if (h.bits == 16) {
    interleave<0>(out, left, right, n, 0);
  } else if (h.bits > 16) {
    interleave<1>(out, left, right, n, h.bits - 16);
  } else {
    interleave<-1>(out, left, right, n, 16 - h.bits);
  }
  if (direct) {
    decodedDirectly_ = true;
    directCount_ = n;
  } else {
    outputCount_ = n;
    outputRead_ = 0;
  }
}

bool FlacDecoder::frame() {
  // The first request bounds one frame: channels × (bits + 1) × maxBlock bits in bytes, plus 64.
  // For 2 channels, 16 bits and a 4096 max block: 2*17*4096/8 + 64 = 17472 bytes.
  size_t request = static_cast<size_t>(channels_ * (bits_ + 1) * maxBlock_ / 8 + 64);
  for (;;) {
    in_.fill(file_, request);
    // An empty buffer after a fill means the file has no more bytes.
    if (in_.available() == 0) return false;
    const Decoded result = decode();
    if (result != kMore) return result == kDone;
    // Doubles on each kMore. Past kMaxRequest the frame counts as a failure, and read() then
    // resyncs.
    request *= 2;
    if (request > kMaxRequest) return false;
  }
}

// Skips one byte so the failed frame isn't found again, then looks for 0xFF followed by 0xF8 or
// 0xF9. A spot is accepted only if header() parses it, including its CRC-8. memchr stops one byte
// short, so hit[1] is always readable. With no 0xFF found, the last byte is kept because it may
// start a sync pair.
bool FlacDecoder::resync() {
  resynchronised_ = true;
  if (in_.available() > 0) in_.consume(1);
  for (;;) {
    in_.fill(file_, kScanAhead);
    const size_t available = in_.available();
    if (available < 2) return false;
    const uint8_t* p = in_.data();
    const auto* hit = static_cast<const uint8_t*>(std::memchr(p, 0xFF, available - 1));
    if (hit == nullptr) {
      in_.consume(available - 1);
      continue;
    }
    in_.consume(static_cast<size_t>(hit - p));
    if ((hit[1] & 0xFE) == 0xF8) {
      in_.fill(file_, kScanAhead);
      Header h;
      const Parse parsed = header(in_.data(), in_.available(), h);
      if (parsed == Parse::kOk) return true;
      if (parsed == Parse::kMore) return false;  // only at the end of the file
    }
    in_.consume(1);
  }
}

// Loops until `frames` are written: pending silence first, then leftover output_, then a fresh
// frame. A known total_ caps delivery. Each failed frame leads to resync() until a frame decodes
// or the file ends, which sets ended_.
long long FlacDecoder::read(short* out, long long frames) {
  if (!file_) return -1;
  long long got = 0;
  while (got < frames) {
    long long want = frames - got;
    if (total_ > 0) {
      if (delivered_ >= total_) break;
      want = std::min(want, total_ - delivered_);
    }
    if (pendingSilence_ > 0) {
      const long long n = std::min(want, pendingSilence_);
      std::memset(out + 2 * got, 0, static_cast<size_t>(n) * 2 * sizeof(short));
      pendingSilence_ -= n;
      got += n;
      delivered_ += n;
      continue;
    }
    if (outputRead_ < outputCount_) {
      const long long n = std::min<long long>(want, outputCount_ - outputRead_);
      std::memcpy(out + 2 * got, output_.data() + 2 * outputRead_, static_cast<size_t>(n) * 2 * sizeof(short));
      outputRead_ += static_cast<int>(n);
      got += n;
      delivered_ += n;
      continue;
    }
    if (ended_) break;
    // Whole frames go straight to the caller when a frame of the largest size fits there.
    direct_ = frames - got >= maxBlock_ ? out + 2 * got : nullptr;
    decodedDirectly_ = false;
    outputCount_ = outputRead_ = 0;
    // A false from frame() means invalid data or no data; resync() moves to the next plausible
    // header and the loop tries again.
    while (!frame()) {
      if (!resync()) {
        ended_ = true;
        break;
      }
    }
    direct_ = nullptr;
    // Only up to `want` frames count, so a direct frame running past total_ contributes just the
    // frames below it.
    if (decodedDirectly_) {
      const long long n = std::min<long long>(directCount_, want);
      got += n;
      delivered_ += n;
    }
  }
  // Returns -1 only when this call produced nothing and the file ended short of its declared
  // total; otherwise it returns the short count.
  if (got == 0 && ended_ && total_ > 0 && delivered_ < total_) return -1;
  return got;
}

}  // namespace solvane
