#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace solvane::test {

// Files made by make-material for this test run (folder from SOLVANE_DECODE_MATERIAL).
std::string material(const std::string& name);
// A path in this process's own scratch folder, for files a test builds itself.
std::string scratch(const std::string& name);

std::vector<unsigned char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// NAME.ref: the independent decoder's interleaved 16-bit stereo.
std::vector<int16_t> reference(const std::string& name);

struct Decoded {
  bool opened = false;
  int rate = 0;
  long long frames = 0;
  bool exact = false;
  std::vector<int16_t> pcm;  // interleaved stereo, as decoded into the track
  long long last = 0;        // the decode call's result that ended the loop
};

// Opens through the file API and decodes into a fresh track in slices of `slice` frames until
// a call returns 0 or less. The track holds the reported frame count when it is exact, else
// `spare` times that (tests of estimates), or `capacity` when given.
Decoded decodeFile(const std::string& path, long long slice, long long capacity = 0, double spare = 2.0);

// The largest sample difference over the common length, and where it is (in samples).
struct Difference {
  int worst = 0;
  long long at = -1;
};
Difference compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long long from = 0, long long to = -1);

// Decodes `path` in slices of each size: it must state an exact length equal to the
// reference's, and every sample must lie within `tolerance` of it.
void expectLosslessDecode(const std::string& path, const std::vector<int16_t>& expected, int rate, int tolerance,
                          std::initializer_list<long long> slices);

// Little-endian and big-endian byte writers for hand-made files.
void putLe(std::vector<unsigned char>& out, uint64_t value, int bytes);
void putBe(std::vector<unsigned char>& out, uint64_t value, int bytes);
void putTag(std::vector<unsigned char>& out, const char* tag);

}  // namespace solvane::test
