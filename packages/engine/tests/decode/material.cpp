/*
 * Shared helpers for the decode tests: finding input and scratch files, raw byte input and output,
 * reading reference PCM, and running a file through the file API into a Decoded record. decodeFile
 * opens the file and sizes a fresh Track from what open reported. It then calls decode in slices
 * until a result of 0 or less, copies out the track's samples and closes both.
 * expectLosslessDecode repeats that for each slice size with the common checks, and the put
 * writers assemble hand-made files that tests write to scratch and decode the same way.
 */
#include "material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/track.h"
#include "jni/file_api.h"

namespace solvane::test {

std::string material(const std::string& name) {
  const char* dir = std::getenv("SOLVANE_DECODE_MATERIAL");
  // An unset variable fails the test, but the path still falls back to the current folder, so
  // later steps report their own failures.
  EXPECT_NE(dir, nullptr) << "SOLVANE_DECODE_MATERIAL is not set";
  return std::string(dir ? dir : ".") + "/" + name;
}

std::string scratch(const std::string& name) {
  // The folder is made once per process, on the first call. Up to 100 random names are tried, and
  // create_directory reports false for a name that already exists, so a clash just moves on to the
  // next name.
  static const std::string dir = [] {
    namespace fs = std::filesystem;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path made = fs::temp_directory_path() / ("decode" + std::to_string(random()));
      if (fs::create_directory(made)) return made.string();
    }
    ADD_FAILURE() << "no scratch folder";
    return std::string(".");
  }();
  return dir + "/" + name;
}

std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
}

std::vector<int16_t> reference(const std::string& name) {
  const auto bytes = readBytes(material(name + ".ref"));
  // A trailing odd byte is dropped, and samples are taken in host byte order.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

Decoded decodeFile(const std::string& path, long long slice, long long capacity, double spare) {
  Decoded d;
  int rate = 0;
  long long frames = 0;
  unsigned char exact = 0;
  solvane_file* file = solvane_file_open(path.c_str(), &rate, &frames, &exact);
  if (file == nullptr) return d;
  d.opened = true;
  d.rate = rate;
  d.frames = frames;
  d.exact = exact != 0;
  // Without a given capacity, an estimated length gets room to spare: 1000 frames at spare 2.0
  // gives 2001. The +1 keeps the track non-empty when the estimate is 0.
  if (capacity <= 0) capacity = d.exact ? frames : static_cast<long long>(static_cast<double>(frames) * spare) + 1;
  Track* track = Track::create(capacity, rate, 0, 0);
  EXPECT_NE(track, nullptr);
  if (track == nullptr) {
    solvane_file_close(file);
    return d;
  }
  // d.last keeps the result that ended the loop, so tests can tell 0 from -1.
  while ((d.last = solvane_file_decode(file, track, slice)) > 0) {
  }
  d.pcm.assign(track->samples(), track->samples() + 2 * track->filled());
  track->release();
  solvane_file_close(file);
  return d;
}

Difference compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long long from, long long to) {
  Difference d;
  const long long end =
      std::min<long long>(to < 0 ? LLONG_MAX : to, static_cast<long long>(std::min(a.size(), b.size())));
  for (long long i = from; i < end; ++i) {
    const int diff = std::abs(a[i] - b[i]);
    // The strict comparison keeps the first place of the largest difference, and at stays -1 when
    // the vectors agree.
    if (diff > d.worst) {
      d.worst = diff;
      d.at = i;
    }
  }
  return d;
}

void expectLosslessDecode(const std::string& path, const std::vector<int16_t>& expected, int rate, int tolerance,
                          std::initializer_list<long long> slices) {
  for (long long slice : slices) {
    SCOPED_TRACE(path + " in slices of " + std::to_string(slice));
    const Decoded d = decodeFile(path, slice);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.rate, rate);
    EXPECT_TRUE(d.exact);
    EXPECT_EQ(d.frames * 2, static_cast<long long>(expected.size()));
    ASSERT_EQ(d.pcm.size(), expected.size());
    const Difference diff = compare(d.pcm, expected);
    EXPECT_LE(diff.worst, tolerance) << "at sample " << diff.at;
    EXPECT_EQ(d.last, 0);
  }
}

void putLe(std::vector<unsigned char>& out, uint64_t value, int bytes) {
  // Lowest byte first: 0x1234 in 2 bytes gives 34 12, and putBe below writes the same bytes in
  // reverse.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putBe(std::vector<unsigned char>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void putTag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace solvane::test
