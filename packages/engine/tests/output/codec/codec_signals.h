#pragma once

#include <array>
#include <string>
#include <vector>

#include "output/codec/block_codec.h"

namespace solvane::test {

using Block = std::array<short, kBlockSamples>;

// Interleaved 48 kHz stereo with a name for failure messages.
struct Signal {
  std::string name;
  std::vector<short> pcm;
};

// The whole blocks of a signal.
std::vector<Block> blocksOf(const std::vector<short>& pcm);

// Signals made here, each a few blocks long: sines and squares from one LSB to full scale,
// clipped tones, silence with single clicks, uniform noise at every bit depth, and the
// extremes of the side channel (left and right at opposite full scale).
std::vector<Signal> syntheticSignals();

// A file of make-codec-material (folder from SOLVANE_CODEC_MATERIAL); empty if unreadable.
std::vector<short> music(const std::string& name);

// The same signal with the right channel replaced by minus the left (-32768 becomes 32767).
std::vector<short> antiPhase(const std::vector<short>& pcm);

}  // namespace solvane::test
