// The block fuzzer's seed corpus: the packed blocks of the codec tests' synthetic signals, and
// every 40th block of each raw 48 kHz stereo file given.
// Usage: make_block_seeds OUTDIR [FILE.raw...]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codec_signals.h"

namespace {

int written = 0;

void seed(const std::string& dir, const solvane::test::Block& block) {
  unsigned char packed[solvane::kPackedBlockMax];
  const int length = solvane::encodeBlock(block.data(), packed);
  std::ofstream(dir + "/block" + std::to_string(written++), std::ios::binary)
      .write(reinterpret_cast<const char*>(packed), length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [FILE.raw...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& signal : solvane::test::syntheticSignals()) {
    for (const auto& block : solvane::test::blocksOf(signal.pcm)) seed(dir, block);
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<short> pcm;
    for (short v; in.read(reinterpret_cast<char*>(&v), 2);) pcm.push_back(v);
    const auto blocks = solvane::test::blocksOf(pcm);
    for (size_t b = 0; b < blocks.size(); b += 40) seed(dir, blocks[b]);
  }
  std::printf("%d seeds\n", written);
  return 0;
}
