#include "stretch/shift_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace solvane {
namespace {

// Main track: left = 100 x frame, right = -100 x frame (frames 0 .. 99).
// Stem: left = 500 x stem frame, right = 0, 50 frames, read at half the track's rate.
struct Material {
  std::vector<int16_t> main, stem;
  Material() {
    for (int f = 0; f < 100; ++f) {
      main.push_back(static_cast<int16_t>(100 * f));
      main.push_back(static_cast<int16_t>(-100 * f));
    }
    for (int f = 0; f < 50; ++f) {
      stem.push_back(static_cast<int16_t>(500 * f));
      stem.push_back(0);
    }
  }
  ShiftSource source() const {
    ShiftSource src;
    src.samples = main.data();
    src.trackId = 7;
    src.first = 0;
    src.last = 99;
    return src;
  }
};

TEST(ShiftSource, ReadsMixesAndLoops) {
  const Material m;
  constexpr float k = 1.0f / 32768;
  struct Case {
    const char* what;
    long long frame;
    int channel;
    float stemWeight, stemGain;
    double loopStart, loopEnd, loopFade;
    float expected;
  };
  const Case cases[] = {
      {"plain", 10, 0, 0, 0, 0, 0, 0, 1000 * k},
      {"right channel", 10, 1, 0, 0, 0, 0, 0, -1000 * k},
      {"before first", -1, 0, 0, 0, 0, 0, 0, 0},
      {"after last", 100, 0, 0, 0, 0, 0, 0, 0},
      // h = 0.25: main x 0.75 + stem at frame 10 x 0.5 = stem frame 5 (2500) x gain 2 x 0.25.
      {"stem mix", 10, 0, 0.25f, 2, 0, 0, 0, (0.75f * 1000 + 0.5f * 2500) * k},
      // Frame 11 reads stem frame 5.5: halfway between 2500 and 3000.
      {"stem interpolated", 11, 0, 0.25f, 2, 0, 0, 0, (0.75f * 1100 + 0.5f * 2750) * k},
      // Frame 99 reads stem frame 49.5: halfway between 24500 and frame 50, past the stem's end (0).
      {"stem past its end", 99, 0, 1, 1, 0, 0, 0, 12250 * k},
      // Loop 20 .. 40, no fade: frame 45 wraps to 25.
      {"loop wraps", 45, 0, 0, 0, 20, 40, 0, 2500 * k},
      {"inside loop", 30, 0, 0, 0, 20, 40, 0, 3000 * k},
      // Fade of 4: frame 38 has h = (38 + 4 - 40 + 0.5) / 4 = 0.625, mixing frame 38 with frame 18.
      {"loop fade", 38, 0, 0, 0, 20, 40, 4, (0.375f * 3800 + 0.625f * 1800) * k},
      {"loop fade after wrap", 58, 0, 0, 0, 20, 40, 4, (0.375f * 3800 + 0.625f * 1800) * k},
  };
  for (const Case& c : cases) {
    ShiftSource src = m.source();
    src.stemWeight = c.stemWeight;
    src.stems[3] = ShiftStem{m.stem.data(), 50, c.stemGain, 0.5};
    src.loopStart = c.loopStart;
    src.loopEnd = c.loopEnd;
    src.loopFade = c.loopFade;
    EXPECT_NEAR(src.at(c.frame, c.channel), c.expected, 1e-6) << c.what;
    float mixed[2];
    src.mix(c.frame, 1, mixed);
    EXPECT_EQ(mixed[c.channel], src.at(c.frame, c.channel)) << c.what;
  }
}

TEST(ShiftSource, SameMixComparesEverythingButTheValidRange) {
  const Material m;
  const ShiftSource a = m.source();
  ShiftSource b = a;
  b.last = 50;
  EXPECT_TRUE(a.sameMix(b));
  b = a;
  b.stems[0] = ShiftStem{m.stem.data(), 50, 1, 0.5};
  EXPECT_FALSE(a.sameMix(b));
  ShiftSource c = b;
  c.stems[0].filled = 49;
  EXPECT_FALSE(b.sameMix(c));
  c = a;
  c.loopEnd = 10;
  EXPECT_FALSE(a.sameMix(c));
  c = a;
  c.trackId = 8;
  EXPECT_FALSE(a.sameMix(c));
}

}  // namespace
}  // namespace solvane
