// The tape fuzzer's seed corpus: the engine tests' kept tape arrays (one value per line), whole
// and with parts left out.
// Usage: make_tape_seeds OUTDIR FIXTURE_DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "tape_input.h"

namespace {

// Serialises through writeTapeInput, whose layout readTapeInput reads back, so each seed file
// reaches the fuzzer as these same four arrays.
void seed(const std::string& path, const solvane::fuzz::TapeInput& in) {
  const std::vector<uint8_t> bytes = solvane::fuzz::writeTapeInput(in);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTDIR FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1], fixtures = argv[2];
  solvane::fuzz::TapeInput whole;
  whole.info = solvane::testing::readArrayFile(fixtures + "/info.txt");
  whole.start = solvane::testing::readArrayFile(fixtures + "/start.txt");
  whole.ops = solvane::testing::readArrayFile(fixtures + "/ops.txt");
  whole.loads = solvane::testing::readArrayFile(fixtures + "/loads.txt");
  // An info array of any other length would shift every later array when the fuzzer reads the seed
  // back, and an empty start snapshot is taken to mean no fixtures were read.
  if (whole.info.size() != 37 || whole.start.empty()) {
    std::fprintf(stderr, "make_tape_seeds: no fixtures in %s\n", fixtures.c_str());
    return 1;
  }
  seed(out + "/whole", whole);
  // Each variant copies the one before, so start-only also has no loads.
  solvane::fuzz::TapeInput noLoads = whole;
  noLoads.loads.clear();
  seed(out + "/no-loads", noLoads);
  solvane::fuzz::TapeInput startOnly = noLoads;
  startOnly.ops.clear();
  seed(out + "/start-only", startOnly);
  return 0;
}
