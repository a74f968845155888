#pragma once

// How the tape fuzzer reads its input, shared with the seed maker: two 16-bit counts (ops and
// loads values), then doubles in little-endian order: the 37 info values, the ops, the loads,
// and all that remains as the start snapshot.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace solvane::fuzz {

struct TapeInput {
  std::vector<double> info, ops, loads, start;
};

inline TapeInput readTapeInput(const uint8_t* data, size_t size) {
  TapeInput in;
  if (size < 4) return in;
  const size_t opsWanted = data[0] | static_cast<size_t>(data[1]) << 8;
  const size_t loadsWanted = data[2] | static_cast<size_t>(data[3]) << 8;
  std::vector<double> values((size - 4) / 8);
  if (!values.empty()) std::memcpy(values.data(), data + 4, values.size() * 8);
  size_t at = 0;
  auto take = [&](std::vector<double>& out, size_t wanted) {
    const size_t n = wanted < values.size() - at ? wanted : values.size() - at;
    out.assign(values.begin() + static_cast<std::ptrdiff_t>(at), values.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  };
  take(in.info, 37);
  take(in.ops, opsWanted);
  take(in.loads, loadsWanted);
  take(in.start, values.size() - at);
  return in;
}

inline std::vector<uint8_t> writeTapeInput(const TapeInput& in) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(in.ops.size()), static_cast<uint8_t>(in.ops.size() >> 8),
                              static_cast<uint8_t>(in.loads.size()), static_cast<uint8_t>(in.loads.size() >> 8)};
  for (const std::vector<double>* part : {&in.info, &in.ops, &in.loads, &in.start}) {
    const size_t at = out.size();
    out.resize(at + part->size() * 8);
    if (!part->empty()) std::memcpy(out.data() + at, part->data(), part->size() * 8);
  }
  return out;
}

}  // namespace solvane::fuzz
