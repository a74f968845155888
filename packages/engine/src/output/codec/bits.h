#pragma once

// The packed block's bit stream: fields written most significant bit first, the last byte
// padded with zero bits. Both sides keep a 64-bit accumulator so that a field costs a shift
// and an or, and touch memory a word or a byte at a time.

#include <bit>
#include <cstdint>
#include <cstring>

namespace solvane {

// Residuals are stored as u = 2r for r >= 0 and -2r - 1 for r < 0.
inline uint32_t foldResidual(int32_t r) { return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31); }
inline int32_t unfoldResidual(uint32_t u) { return static_cast<int32_t>((u >> 1) ^ (0u - (u & 1))); }

// Writes into a buffer of fixed size and never past it: once a field no longer fits, the
// writer only counts, and overflowed() tells the caller to send the block another way. Bits
// collect in the accumulator until 64 are there, so that only one field in many stores.
class BitWriter {
 public:
  BitWriter(unsigned char* data, int size) : data_(data), size_(size) {}

  // The low `width` bits of value, width 0..32.
  void put(uint32_t value, int width) {
    const uint64_t bits = value & ((1ULL << width) - 1);
    if (pending_ + width < 64) {
      acc_ = acc_ << width | bits;
      pending_ += width;
      return;
    }
    // pending_ is at least 32 here, so neither shift reaches 64.
    const int spill = pending_ + width - 64;
    storeWord(acc_ << (width - spill) | bits >> spill);
    acc_ = bits;  // the spilled low bits; those above them shift out later
    pending_ = spill;
  }
  void putSigned(int32_t value, int width) { put(static_cast<uint32_t>(value), width); }

  // q zero bits, a one bit, then the low k bits of u (q = u >> k).
  void putRice(uint32_t u, int k) {
    uint32_t q = u >> k;
    const uint32_t tail = (1u << k) | (u & ((1u << k) - 1));
    if (q + static_cast<uint32_t>(k) < 32) {
      put(tail, static_cast<int>(q) + 1 + k);
      return;
    }
    for (; q >= 32; q -= 32) put(0, 32);
    put(0, static_cast<int>(q));
    put(tail, k + 1);
  }

  // Pads the last byte with zeros; returns the length in bytes.
  int finish() {
    while (pending_ >= 8) {
      pending_ -= 8;
      putByte(static_cast<unsigned char>(acc_ >> pending_));
    }
    if (pending_ > 0) putByte(static_cast<unsigned char>(acc_ << (8 - pending_)));
    pending_ = 0;
    return position_;
  }
  bool overflowed() const { return position_ > size_; }

 private:
  void storeWord(uint64_t word) {
    if (position_ + 8 <= size_) {
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      std::memcpy(data_ + position_, &word, sizeof word);
    } else {
      for (int b = 7; b >= 0; --b, word <<= 8) putByte(static_cast<unsigned char>(word >> 56));
      return;
    }
    position_ += 8;
  }
  void putByte(unsigned char b) {
    if (position_ < size_) data_[position_] = b;
    ++position_;
  }

  uint64_t acc_ = 0;
  int pending_ = 0;
  unsigned char* data_;
  int size_;
  int position_ = 0;
};

// Reads fields from exactly `size` bytes: a field that runs past them makes the read fail,
// and nothing beyond them is ever loaded.
class BitReader {
 public:
  BitReader(const unsigned char* data, int size) : data_(data), size_(size) {}

  // width 1..32.
  bool get(int width, uint32_t& value) {
    if (pending_ < width) {
      refill();
      if (pending_ < width) return false;
    }
    value = static_cast<uint32_t>(acc_ >> (64 - width));
    take(width);
    return true;
  }
  bool getSigned(int width, int32_t& value) {
    uint32_t raw;
    if (!get(width, raw)) return false;
    value = static_cast<int32_t>(raw << (32 - width)) >> (32 - width);
    return true;
  }

  // `count` Rice-coded residuals with parameter k (0..14), unfolded into out. Fails when the
  // data ends first or a quotient exceeds 2^22 >> k, which bounds the work a hostile block
  // can ask for (a quotient found inside the accumulator is below 64, always within).
  bool rice(int k, int32_t* out, int count) {
    const uint32_t limit = (1u << 22) >> k;
    for (int j = 0; j < count; ++j) {
      refill();  // each time: cheaper than a branch on how much is left, which nothing predicts
      const int zeros = std::countl_zero(acc_);
      uint32_t u;
      if (zeros + 1 + k <= pending_) {
        // The whole code is in the accumulator, the common case: no branch on k (the low bits
        // shift out twice, so that k = 0 needs no shift by 64).
        u = static_cast<uint32_t>(zeros) << k | static_cast<uint32_t>(acc_ << zeros << 1 >> 1 >> (63 - k));
        acc_ = acc_ << zeros << 1 << k;
        pending_ -= zeros + 1 + k;
      } else if (!longRice(k, limit, u)) {
        return false;
      }
      out[j] = unfoldResidual(u);
    }
    return true;
  }

  // Bits read so far.
  long long consumed() const { return 8LL * position_ - pending_; }

 private:
  // Tops the accumulator up to at least 57 pending bits while bytes remain. Bits below the
  // pending ones are either zero or the data that follows them, so a run of zeros never reads
  // past the data, and loading the same byte again ors in the same bits.
  void refill() {
    if (size_ - position_ >= 8) {
      uint64_t word;
      std::memcpy(&word, data_ + position_, sizeof word);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      acc_ |= word >> pending_;
      position_ += (63 - pending_) >> 3;
      pending_ |= 56;
      return;
    }
    while (pending_ <= 56 && position_ < size_) {
      acc_ |= static_cast<uint64_t>(data_[position_++]) << (56 - pending_);
      pending_ += 8;
    }
  }
  void take(int width) {
    acc_ = width == 64 ? 0 : acc_ << width;
    pending_ -= width;
  }

  // A code that runs beyond the accumulator: zeros are counted an accumulator at a time, and
  // the count stops as soon as it passes the limit.
  bool longRice(int k, uint32_t limit, uint32_t& u) {
    uint32_t q = 0;
    for (;;) {
      if (pending_ < 57) refill();
      if (pending_ == 0) return false;
      const int zeros = std::countl_zero(acc_);
      if (zeros < pending_) {
        q += static_cast<uint32_t>(zeros);
        take(zeros + 1);
        break;
      }
      q += static_cast<uint32_t>(pending_);
      take(pending_);
      if (q > limit) return false;
    }
    uint32_t low = 0;
    if (q > limit || (k > 0 && !get(k, low))) return false;
    u = q << k | low;
    return true;
  }

  uint64_t acc_ = 0;
  int pending_ = 0;
  const unsigned char* data_;
  int size_;
  int position_ = 0;
};

}  // namespace solvane
