/*
 * Reads uncompressed WAVE/RF64 and AIFF/AIFF-C audio and converts it to interleaved 16-bit stereo.
 * open checks the 12-byte form header, then walks the chunks with a format-specific visitor that
 * fills in rate, channels, sample width, float flag and byte order, and leaves the file positioned
 * at the first sample frame. It then validates those values and picks one converter, a function
 * pointer to a template instantiation fixed for that layout. read pulls whole frames through a
 * fixed byte buffer and runs the converter, keeping only the first two channels and duplicating
 * mono to both. read relies on open having returned true.
 */
#include "decode/pcm_file_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "decode/bytes.h"
#include "decode/open_file.h"

namespace solvane {

namespace {

// Limits that open enforces after the chunk walk; extendedRate also returns 0 above kMaxRate.
constexpr int kMaxRate = 768000;
constexpr int kMaxChannels = 32;
// Frames per fread in read; buffer_ is sized from this in open.
constexpr long long kBufferFrames = 4096;

enum class Kind { kUnsigned8, kSigned8, kInteger, kFloat };

// One sample to 16 bits: integers keep their two most significant bytes (no rounding or
// dither), floats scale by 32767 with clamping.
template <Kind K, int Bytes, bool Big>
inline short sample(const unsigned char* p) {
  if constexpr (K == Kind::kUnsigned8) {
    // Unsigned 8-bit is centred on 128: 0 gives -32768, 128 gives 0, 255 gives 32512.
    return static_cast<short>((p[0] - 128) * 256);
  } else if constexpr (K == Kind::kSigned8) {
    return static_cast<short>(static_cast<signed char>(p[0]) * 256);
  } else if constexpr (K == Kind::kInteger) {
    // Only the two most significant bytes are read: the first two when big-endian, the last two
    // when little-endian, so 24-bit little-endian bytes p[0..2] give p[2] << 8 | p[1] and p[0] is
    // dropped.
    return Big ? static_cast<short>(p[0] << 8 | p[1]) : static_cast<short>(p[Bytes - 1] << 8 | p[Bytes - 2]);
  } else {
    double v;
    if constexpr (Bytes == 4) {
      const uint32_t bits = Big ? be32(p) : le32(p);
      v = std::bit_cast<float>(bits);
    } else {
      const uint64_t bits = Big ? be64(p) : le64(p);
      v = std::bit_cast<double>(bits);
    }
    // Clamping before the cast keeps the conversion in range; NaN fails both comparisons, so it
    // needs its own test. The cast truncates: 0.5 gives 16383, and -1 gives -32767, never -32768.
    if (v > 1) return 32767;
    if (v < -1) return -32767;
    if (std::isnan(v)) return 0;
    return static_cast<short>(v * 32767);
  }
}

template <Kind K, int Bytes, bool Big>
void convertFrames(const unsigned char* in, short* out, long long frames, int stride, int right) {
  // `in` advances by a whole frame (stride), so channels past the second are skipped; `right` is
  // the byte offset of the second channel, and 0 for mono reads the same sample into both outputs.
  for (long long i = 0; i < frames; ++i, in += stride) {
    out[2 * i] = sample<K, Bytes, Big>(in);
    out[2 * i + 1] = sample<K, Bytes, Big>(in + right);
  }
}

// Interleaved little-endian 16-bit stereo is already the output layout.
void copyFrames(const unsigned char* in, short* out, long long frames, int, int) {
  // Valid only because converter picks this for 2-byte little-endian stereo, where each 4-byte
  // frame is exactly two shorts.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, in, static_cast<size_t>(frames) * 4);
  } else {
    convertFrames<Kind::kInteger, 2, false>(in, out, frames, 4, 2);
  }
}

template <bool Big>
PcmFileDecoder::Convert integerConverter(int bytes) {
  // Width 1 never reaches here, and open limits integer widths to 1..4, so the default serves
  // width 4.
  switch (bytes) {
    case 2: return convertFrames<Kind::kInteger, 2, Big>;
    case 3: return convertFrames<Kind::kInteger, 3, Big>;
    default: return convertFrames<Kind::kInteger, 4, Big>;
  }
}

// Checked in order: float (width 4, otherwise 8), then 8-bit signed or unsigned, then the memcpy
// path, then integers by width and byte order.
PcmFileDecoder::Convert converter(int bytes, bool isFloat, bool big, bool unsigned8, int channels) {
  if (isFloat) {
    if (bytes == 4) return big ? convertFrames<Kind::kFloat, 4, true> : convertFrames<Kind::kFloat, 4, false>;
    return big ? convertFrames<Kind::kFloat, 8, true> : convertFrames<Kind::kFloat, 8, false>;
  }
  if (bytes == 1)
    return unsigned8 ? convertFrames<Kind::kUnsigned8, 1, false> : convertFrames<Kind::kSigned8, 1, false>;
  if (bytes == 2 && !big && channels == 2) return copyFrames;
  return big ? integerConverter<true>(bytes) : integerConverter<false>(bytes);
}

// An 80-bit extended float sample rate, or 0 when negative, zero or out of range.
int extendedRate(const unsigned char* p) {
  // A set sign bit gives 0. The bias 16383 plus 63, for reading the 64-bit mantissa as an integer,
  // gives 16446: 44100 Hz is exponent 16398 with mantissa 44100 * 2^48, and 16398 - 16446 = -48
  // brings it back to 44100.
  if (p[0] & 0x80) return 0;
  const int exponent = (p[0] & 0x7F) << 8 | p[1];
  const double value = std::ldexp(static_cast<double>(be64(p + 2)), exponent - 16446);
  return value > 0 && value <= kMaxRate ? static_cast<int>(std::lround(value)) : 0;
}

}  // namespace

PcmFileDecoder::~PcmFileDecoder() {
  // The handle is closed only here, including after an open that returned false.
  if (file_) std::fclose(file_);
}

bool PcmFileDecoder::open(const char* path) {
  file_ = openFile(path);
  if (!file_) return false;
  size_ = measureFile(file_);
  unsigned char head[12];
  if (size_ < 12 || std::fread(head, 1, 12, file_) != 12) return false;
  bool walked = false;
  if ((tagIs(head, "RIFF") || tagIs(head, "RF64")) && tagIs(head + 8, "WAVE")) {
    walked = wav();
  } else if (tagIs(head, "FORM") && (tagIs(head + 8, "AIFF") || tagIs(head + 8, "AIFC"))) {
    // Set before walking because aiff() turns it off for a "sowt" compression type.
    bigEndian_ = true;
    walked = aiff();
  }
  // Checked only after the walk: rate 1..768000, channels 1..32 and at least one whole frame.
  if (!walked || rate_ < 1 || rate_ > kMaxRate || channels_ < 1 || channels_ > kMaxChannels || frames_ <= 0) {
    return false;
  }
  // Floats must be 4 or 8 bytes wide, integers 1 to 4.
  if (float_ ? (bytesPerSample_ != 4 && bytesPerSample_ != 8) : (bytesPerSample_ < 1 || bytesPerSample_ > 4)) {
    return false;
  }
  // Holds kBufferFrames whole frames; the largest case is 8 bytes x 32 channels x 4096 = 1 MiB.
  buffer_.resize(static_cast<size_t>(bytesPerSample_ * channels_ * kBufferFrames));
  convert_ = converter(bytesPerSample_, float_ != 0, bigEndian_, unsigned8_, channels_);
  return true;
}

template <typename Visit>
bool PcmFileDecoder::walk(bool bigEndianSizes, Visit chunk) {
  // 20 is the 12-byte form header plus one 8-byte chunk header.
  if (size_ < 20) return false;
  long long offset = 12;
  // A chunk is visited only when its whole 8-byte header lies inside the file.
  while (offset + 7 < size_) {
    unsigned char header[8];
    if (!seekFile(file_, offset) || std::fread(header, 1, 8, file_) != 8) return false;
    const uint32_t length = bigEndianSizes ? be32(header + 4) : le32(header + 4);
    // The visitor runs with the file positioned just after the chunk header, so it reads the body
    // directly.
    const int verdict = chunk(header, length, offset);
    if (verdict != 0) return verdict > 0;
    // Chunks are padded to even length: a 16-byte chunk at 12 puts the next at 36, a 17-byte one
    // at 38. The sum is in long long, so a 32-bit length cannot overflow it.
    offset += 8 + static_cast<long long>(length) + (length & 1);
  }
  // Running out of chunks before the visitor accepts a data chunk is a failure.
  return false;
}

bool PcmFileDecoder::wav() {
  long long ds64Size = -1;
  return walk(false, [&](const unsigned char* header, uint32_t length, long long offset) {
    // ds64 takes effect only when it comes before data; otherwise ds64Size stays -1.
    if (tagIs(header, "ds64") && length >= 16) {
      unsigned char body[16];
      if (std::fread(body, 1, 16, file_) != 16) return -1;
      // Masking the sign bit keeps the 64-bit size non-negative.
      ds64Size = static_cast<long long>(le64(body + 8) & 0x7FFFFFFFFFFFFFFFull);
    } else if (tagIs(header, "fmt ") && length >= 16) {
      unsigned char body[40];
      const size_t wanted = std::min<size_t>(length, sizeof body);
      const size_t got = std::fread(body, 1, wanted, file_);
      if (got != wanted) return -1;
      int tag = le16(body);
      // For the extensible tag the real format is the first two bytes of the subformat at byte 24,
      // which needs at least 26 bytes.
      if (tag == 0xFFFE && got >= 26) tag = le16(body + 24);
      // Tag 1 is integer PCM and 3 is IEEE float; any other tag fails the walk.
      if (tag != 1 && tag != 3) return -1;
      float_ = tag == 3 ? 1 : 0;
      channels_ = le16(body + 2);
      // Clamped before the cast, so a huge stated rate becomes the int maximum and fails open's
      // range check.
      rate_ = static_cast<int>(std::min<uint32_t>(le32(body + 4), 0x7FFFFFFF));
      const int blockAlign = le16(body + 12);
      bytesPerSample_ = (le16(body + 14) + 7) / 8;
      // A container wider than the stated bits (24 bits in 32) is read at the container's width.
      if (channels_ > 0 && channels_ * bytesPerSample_ < blockAlign && blockAlign % channels_ == 0) {
        // Example: 24 bits, 2 channels, block align 8: 3 x 2 = 6 < 8 and 8 % 2 == 0, so each
        // sample is read as 4 bytes.
        bytesPerSample_ = blockAlign / channels_;
      }
      // 8-bit WAVE samples are unsigned.
      unsigned8_ = bytesPerSample_ == 1;
    } else if (tagIs(header, "data")) {
      // A data chunk before any fmt chunk fails.
      if (channels_ <= 0 || bytesPerSample_ <= 0) return -1;
      // A length of 0xFFFFFFFF with a ds64 chunk seen means the 64-bit size from ds64.
      long long bytes = length == 0xFFFFFFFFu && ds64Size >= 0 ? ds64Size : static_cast<long long>(length);
      // Limited to the bytes present after the chunk header; the division drops a trailing partial
      // frame.
      bytes = std::min(bytes, size_ - (offset + 8));
      frames_ = bytes / (static_cast<long long>(channels_) * bytesPerSample_);
      // Stops the walk with the file at the first sample frame.
      return seekFile(file_, offset + 8) ? 1 : -1;
    }
    return 0;
  });
}

bool PcmFileDecoder::aiff() {
  bool common = false;
  long long commonFrames = 0;
  return walk(true, [&](const unsigned char* header, uint32_t length, long long offset) {
    // 18 bytes hold channels, frame count, sample bits and the 10-byte rate; AIFF-C adds a 4-byte
    // compression type.
    if (tagIs(header, "COMM") && length >= 18) {
      unsigned char body[22];
      const size_t wanted = std::min<size_t>(length, sizeof body);
      const size_t got = std::fread(body, 1, wanted, file_);
      if (got != wanted) return -1;
      common = true;
      channels_ = be16(body);
      commonFrames = be32(body + 2);
      bytesPerSample_ = (be16(body + 6) + 7) / 8;
      rate_ = extendedRate(body + 8);
      // Without the compression type the data stays big-endian integer.
      if (got >= 22) {
        const unsigned char* type = body + 18;
        if (tagIs(type, "sowt")) {
          bigEndian_ = false;
        } else if (tagIs(type, "fl32") || tagIs(type, "FL32")) {
          float_ = 1;
          bytesPerSample_ = 4;
        } else if (tagIs(type, "fl64") || tagIs(type, "FL64")) {
          float_ = 1;
          bytesPerSample_ = 8;
        } else if (!tagIs(type, "NONE") && !tagIs(type, "twos")) {
          return -1;
        }
      }
    } else if (tagIs(header, "SSND") && length >= 8) {
      // SSND before COMM, or a COMM with no channels or width, fails.
      if (!common || channels_ <= 0 || bytesPerSample_ <= 0) return -1;
      unsigned char body[8];
      if (std::fread(body, 1, 8, file_) != 8) return -1;
      const long long skip = be32(body);
      // Samples begin after the 8-byte chunk header, the 4-byte offset and 4-byte block size
      // fields, and `skip` more bytes.
      const long long first = offset + 16 + skip;
      if (first > size_) return -1;
      const long long available = size_ - first;
      long long bytes = static_cast<long long>(length) - skip - 8;
      // Example: length 1000 and skip 0 give 992 bytes, but with only 500 bytes left in the file,
      // 500 are used; a negative remainder also falls back to what is left.
      if (bytes < 0 || bytes >= available) bytes = available;
      // The smaller of COMM's frame count and the frames the data bytes hold.
      frames_ = std::min(commonFrames, bytes / (static_cast<long long>(channels_) * bytesPerSample_));
      return seekFile(file_, first) ? 1 : -1;
    }
    return 0;
  });
}

long long PcmFileDecoder::read(short* out, long long frames) {
  // `out` needs room for 2 x frames shorts.
  if (!file_ || frames < 1) return 0;
  const int frameBytes = channels_ * bytesPerSample_;
  const int right = channels_ > 1 ? bytesPerSample_ : 0;
  long long delivered = 0;
  while (position_ < frames_ && delivered < frames) {
    const long long wanted = std::min({kBufferFrames, frames - delivered, frames_ - position_});
    const auto got = static_cast<long long>(
        std::fread(buffer_.data(), static_cast<size_t>(frameBytes), static_cast<size_t>(wanted), file_));
    // A zero read also covers read errors; later calls then return 0 at once, and frames() reports
    // the shorter length.
    if (got == 0) {
      frames_ = position_;  // the file is shorter than its header said
      break;
    }
    // Only the frames actually read are converted, so a short fread still yields whole frames.
    convert_(buffer_.data(), out + 2 * delivered, got, frameBytes, right);
    position_ += got;
    delivered += got;
  }
  return delivered;
}

}  // namespace solvane
