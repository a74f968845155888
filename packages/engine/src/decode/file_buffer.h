#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace solvane {

// File bytes read ahead into one reused buffer, unread part first, topped up on demand. The
// unread bytes are always followed by `zeroPadding` zero bytes, for readers that peek past them.
class FileBuffer {
 public:
  // `slack`: how much more than asked each top-up reads, so that top-ups stay rare.
  FileBuffer(size_t slack, size_t zeroPadding) : slack_(slack), padding_(zeroPadding) {}

  // Makes at least `bytes` unread bytes available; false when the file ends first (what it
  // holds is still available).
  bool fill(FILE* file, size_t bytes);

  const uint8_t* data() const { return buffer_.data() + position_; }
  size_t available() const { return fill_ - position_; }
  void consume(size_t bytes) { position_ += bytes; }
  bool endOfFile() const { return endOfFile_; }

 private:
  size_t slack_;
  size_t padding_;
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;
  size_t fill_ = 0;
  bool endOfFile_ = false;
};

}  // namespace solvane
