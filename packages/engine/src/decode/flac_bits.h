#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace solvane {

// MSB-first bit reader over a frame's bytes. The memory must hold kPadding zero bytes past
// `bytes`: reads peek 8 bytes at a time, and zeros there can never end a unary run, so a
// damaged stream runs into the bound check instead of off the buffer.
class FlacBits {
 public:
  static constexpr size_t kPadding = 16;

  FlacBits(const uint8_t* data, size_t bytes) : data_(data), limit_(bytes * 8) {}

  // At least 57 valid bits, starting at the read position, in the top of the word.
  uint64_t peek() const { return peekAt(position_); }

  // n in 0..32. Past the end: sets the overrun flag and reads zeros.
  uint32_t bits(int n) {
    if (n == 0) return 0;
    if (position_ + static_cast<size_t>(n) > limit_) {
      overrun_ = true;
      return 0;
    }
    const auto value = static_cast<uint32_t>(peek() >> (64 - n));
    position_ += static_cast<size_t>(n);
    return value;
  }
  int32_t signedBits(int n) {
    if (n == 0) return 0;
    const uint32_t raw = bits(n);
    return static_cast<int32_t>(raw << (32 - n)) >> (32 - n);
  }

  // The number of zero bits before the next one bit, which is consumed too.
  uint32_t unary() {
    uint32_t zeros = 0;
    for (;;) {
      if (position_ >= limit_) {
        overrun_ = true;
        return 0;
      }
      const uint64_t word = peek() >> 7 << 7;  // the 57 bits that are always valid
      if (word != 0) {
        const int run = std::countl_zero(word);
        position_ += static_cast<size_t>(run) + 1;
        return zeros + static_cast<uint32_t>(run);
      }
      zeros += 57;
      position_ += 57;
    }
  }

  // Residuals in Rice code with parameter k, zigzag-decoded. The bits are consumed from a
  // register that is reloaded only when fewer than 32 remain, which keeps memory loads off the
  // per-sample dependency chain. The common case (quotient and remainder inside the register)
  // takes no bound check: running past the end lands in the zero padding, which the slow path
  // and overrun() catch.
  void rice(int32_t* out, int count, int k) {
    size_t position = position_;
    uint64_t word = peekAt(position);
    int valid = 64 - static_cast<int>(position & 7);
    for (int j = 0; j < count; ++j) {
      if (valid < 32) {
        word = peekAt(position);
        valid = 64 - static_cast<int>(position & 7);
      }
      const int run = word == 0 ? 64 : std::countl_zero(word);
      uint32_t value;
      if (run + 1 + k <= valid) {
        word <<= run + 1;
        value = static_cast<uint32_t>(run) << k | (k ? static_cast<uint32_t>(word >> (64 - k)) : 0u);
        word = k ? word << k : word;
        valid -= run + 1 + k;
        position += static_cast<size_t>(run + 1 + k);
      } else {
        position_ = position;
        const uint32_t quotient = unary();
        value = quotient << k | bits(k);
        if (overrun_) return;
        position = position_;
        valid = 0;
      }
      out[j] = static_cast<int32_t>((value >> 1) ^ (0u - (value & 1)));
    }
    position_ = position;
  }

  // Whether `count` more bits lie inside the data; if not, marks an overrun.
  bool need(uint64_t count) {
    if (position_ + count <= limit_) return true;
    overrun_ = true;
    return false;
  }
  void alignToByte() { position_ = (position_ + 7) & ~static_cast<size_t>(7); }
  bool overrun() const { return overrun_ || position_ > limit_; }
  size_t position() const { return position_; }

 private:
  uint64_t peekAt(size_t position) const {
    uint64_t word;
    std::memcpy(&word, data_ + (position >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word << (position & 7);
  }

  const uint8_t* data_;
  size_t limit_;
  size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace solvane
