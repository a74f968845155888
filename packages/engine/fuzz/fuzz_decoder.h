#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace solvane::fuzz {

// The decoders read files by path: the input becomes an in-memory file.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz", 0)) {
    if (fd_ < 0 || (size > 0 && write(fd_, data, size) != static_cast<ssize_t>(size))) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

// Opens the input with one decoder and reads it to the end in slices whose sizes the input's
// length chooses, each into a buffer of exactly the requested size so that any write past it
// is caught. A decoder must never return more than asked, and every stream must end: reading
// stops after 2^22 frames, since a hostile header may promise hours of silence.
template <typename Decoder>
int decodeAll(const uint8_t* data, size_t size) {
  static constexpr long long kSlices[] = {1, 4096, 777, 65536, 1152, 5760, 3, 16384};
  static constexpr long long kMostFrames = 1 << 22;
  MemoryFile file(data, size);
  Decoder decoder;
  if (!decoder.open(file.path())) return 0;
  long long total = 0;
  for (size_t call = size; total < kMostFrames; ++call) {
    const long long slice = kSlices[call % (sizeof kSlices / sizeof kSlices[0])];
    std::vector<short> out(static_cast<size_t>(2 * slice));
    const long long got = decoder.read(out.data(), slice);
    if (got > slice) std::abort();
    if (got <= 0) break;
    total += got;
  }
  return 0;
}

}  // namespace solvane::fuzz
