/*
 * Tops up the read-ahead buffer. It moves the unread bytes to the front, grows the vector to the
 * request plus slack and padding, and loops fread until enough bytes arrive or the file ends.
 */
#include "decode/file_buffer.h"

#include <cstring>

namespace solvane {

bool FileBuffer::fill(FILE* file, size_t bytes) {
  if (available() >= bytes) return true;
  if (endOfFile_) return false;
  if (position_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + position_, fill_ - position_);
    fill_ -= position_;
    position_ = 0;
  }
  if (buffer_.size() < bytes + slack_ + padding_) buffer_.resize(bytes + slack_ + padding_);
  while (fill_ < bytes && !endOfFile_) {
    // Each read asks for all the free space short of the padding, not just the shortfall.
    const size_t got = std::fread(buffer_.data() + fill_, 1, buffer_.size() - padding_ - fill_, file);
    if (got == 0) endOfFile_ = true;
    fill_ += got;
  }
  std::memset(buffer_.data() + fill_, 0, padding_);
  return fill_ >= bytes;
}

}  // namespace solvane
