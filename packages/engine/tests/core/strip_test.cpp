// Channel strip: the isolator and the filter against the analytic response of their analogue
// prototypes, the channel, crossfader, cue and trim gains, and the silent-deck shortcut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "core/controls.h"
#include "core/engine.h"
#include "core/strip.h"
#include "engine_fixture.h"

namespace solvane {
namespace {

constexpr int kRate = 48000;
constexpr int kPiece = 4096;
constexpr double kPi = std::numbers::pi;

// Interleaved stereo pieces.
std::vector<float> constant(float left, float right) {
  std::vector<float> v(2 * kPiece);
  for (size_t i = 0; i < v.size(); i += 2) {
    v[i] = left;
    v[i + 1] = right;
  }
  return v;
}

std::vector<float> impulse(float left, float right) {
  std::vector<float> v(2 * kPiece, 0.0f);
  v[0] = left;
  v[1] = right;
  return v;
}

std::vector<float> noise() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::vector<float> v(2 * kPiece);
  for (float& x : v) x = sample(random);
  return v;
}

// f against a corner fc as a bilinear-transformed filter sees it (frequency warping included).
double warped(double f, double fc) { return std::tan(kPi * f / kRate) / std::tan(kPi * fc / kRate); }

// Power share of the low side of a fourth-order Linkwitz-Riley split at fc (the squared
// magnitude of a Butterworth low-pass); the high side has the rest.
double lowShare(double f, double fc) { return 1 / (1 + std::pow(warped(f, fc), 4)); }

// Magnitudes of the second-order low-pass and high-pass with quality q.
double lowPassMagnitude(double f, double fc, double q) {
  const double r = warped(f, fc);
  return 1 / std::hypot(1 - r * r, r / q);
}

double highPassMagnitude(double f, double fc, double q) {
  const double r = warped(f, fc);
  return r * r / std::hypot(1 - r * r, r / q);
}

double magnitude(const std::vector<double>& h, double f) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -2 * kPi * f * static_cast<double>(n) / kRate);
  return std::abs(sum);
}

// Gains of the knob positions the tables use: 10^(dB / 20), and the linear stretch below -0.6.
constexpr double kPlus6Db = 1.9952623;    // knob 1
constexpr double kPlus3Db = 1.4125375;    // knob 0.5
constexpr double kMinus6Db = 0.5011872;   // knob -0.3
constexpr double kMinus12Db = 0.2511886;  // knob -0.6
constexpr double kLinear02 = 0.1255943;   // knob -0.8: 0.2 × 0.25118864 / 0.4

class StripTest : public ::testing::Test {
 protected:
  static constexpr int kDeck = 1;

  StripTest() { reset(); }

  void reset() {
    strip = Strip{};
    slots = DeckInputs{};
    slots.fader = 1;
    inputs.side[kDeck] = 0;
    inputs.crossfader = 0;
  }

  // One piece through the strip. The channel output, echo send and cue buffers start at `fill`,
  // so a test sees what the strip added.
  void run(const std::vector<float>& in, bool silent = false, bool withCue = true) {
    out.assign(in.size(), fill);
    send.assign(in.size(), fill);
    cue.assign(in.size(), fill);
    runStrip(strip, slots, awayFromCrossfader(inputs, kDeck), in.data(), static_cast<int>(in.size() / 2),
             withCue ? cue.data() : nullptr, send.data(), out.data(), silent, kRate);
  }

  // Impulse responses of both channels of the strip with its current settings: a piece of
  // silence first lets the gains reach their targets; two pieces last far longer than any of
  // the filters ring.
  void respond(std::vector<double>& left, std::vector<double>& right) {
    run(constant(0, 0));
    for (const std::vector<float>& piece : {impulse(1, -0.5f), constant(0, 0)}) {
      run(piece);
      for (size_t i = 0; i < out.size(); i += 2) {
        left.push_back(out[i]);
        right.push_back(out[i + 1]);
      }
    }
  }

  // Left channel's magnitude at each frequency; checks that the right channel, fed -0.5 times
  // the left's impulse, gave -0.5 times its response.
  std::vector<double> magnitudes(const std::vector<double>& freqs) {
    std::vector<double> left, right;
    respond(left, right);
    for (size_t n = 0; n < left.size(); ++n) EXPECT_NEAR(right[n], -0.5 * left[n], 1e-12) << "frame " << n;
    std::vector<double> m;
    for (double f : freqs) m.push_back(magnitude(left, f));
    return m;
  }

  Inputs inputs;  // the crossfader and the deck's side
  Strip strip;
  DeckInputs slots;
  float fill = 0;
  std::vector<float> out, send, cue;
};

// The three bands are in phase with their sum, so the magnitude is the gain-weighted sum of the
// bands' power shares: low = LP250², mid = HP250² LP2500², high = HP250² HP2500².
TEST_F(StripTest, IsolatorFollowsTheCrossoverResponse) {
  struct Case {
    float low, mid, high;
    double gLow, gMid, gHigh;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 1, 1},  // flat
      {1, 0, 0, kPlus6Db, 1, 1},
      {0, 1, 0, 1, kPlus6Db, 1},
      {0, 0, 1, 1, 1, kPlus6Db},
      {-0.6f, 0, 0, kMinus12Db, 1, 1},
      {0, -0.6f, 0, 1, kMinus12Db, 1},
      {0, 0, -0.6f, 1, 1, kMinus12Db},
      {0.5f, -0.3f, -0.8f, kPlus3Db, kMinus6Db, kLinear02},
      {-1, -1, -1, 0, 0, 0},
  };
  // Band middles 40 Hz, 790 Hz and 10 kHz, the crossover points, and the extremes.
  const std::vector<double> freqs = {20, 40, 120, 250, 790, 2500, 5000, 10000, 20000};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "knobs " << c.low << " " << c.mid << " " << c.high);
    reset();
    slots.low = c.low;
    slots.mid = c.mid;
    slots.high = c.high;
    const std::vector<double> measured = magnitudes(freqs);
    for (size_t k = 0; k < freqs.size(); ++k) {
      const double f = freqs[k];
      const double low = lowShare(f, 250), mid = (1 - low) * lowShare(f, 2500), high = (1 - low) - mid;
      const double expected = c.gLow * low + c.gMid * mid + c.gHigh * high;
      EXPECT_NEAR(measured[k], expected, 1e-4 * expected + 1e-6) << f << " Hz";
    }
  }
}

TEST_F(StripTest, AllBandsDownIsSilence) {
  slots.low = slots.mid = slots.high = -1;
  run(noise());  // the gains fall to 0 across this piece
  run(noise());
  for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST_F(StripTest, FilterCornersMatchTheSecondOrderResponse) {
  enum Kind { kLowPass, kHighPass, kThrough };
  struct Case {
    float value;
    Kind kind;
    double corner;
  };
  const Case cases[] = {
      {-1, kLowPass, 150},           // 20000 × 0.0075
      {-0.5f, kLowPass, 1732.0508},  // 20000 × sqrt(0.0075)
      {0.5f, kHighPass, 282.84271},  // 20 × sqrt(200)
      {1, kHighPass, 4000},          // 20 × 200
      {0.01f, kThrough, 1000},       // off: passes the signal
      {-0.019f, kThrough, 1000},     // off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "filter " << c.value);
    reset();
    slots.filter = c.value;
    const std::vector<double> freqs = {c.corner / 4, c.corner / 2, c.corner, c.corner * 2, c.corner * 4};
    const std::vector<double> measured = magnitudes(freqs);
    for (size_t k = 0; k < freqs.size(); ++k) {
      // The isolator at rest is an all-pass: only the filter shapes the magnitude.
      const double expected = c.kind == kLowPass    ? lowPassMagnitude(freqs[k], c.corner, 0.8)
                              : c.kind == kHighPass ? highPassMagnitude(freqs[k], c.corner, 0.8)
                                                    : 1.0;
      EXPECT_NEAR(measured[k], expected, 1e-4 * expected + 1e-6) << freqs[k] << " Hz";
    }
    // At the corner the magnitude is the quality, 0.8 (-1.9 dB).
    if (c.kind != kThrough) {
      EXPECT_NEAR(measured[2], 0.8, 1e-3);
    }
  }
}

TEST_F(StripTest, FilterResetsOnlyWhenCrossingZeroOrLeavingOff) {
  constexpr float kFresh = 2;  // no earlier update
  struct Case {
    float from, to;
    bool recomputes, resets;
  };
  const Case cases[] = {
      {kFresh, 0.5f, true, true},  {-0.5f, 0.5f, true, true},   {0.5f, -0.5f, true, true},
      {0.01f, 0.5f, true, true},   {-0.01f, -0.5f, true, true}, {0.3f, 0.5f, true, false},
      {-0.3f, -0.6f, true, false}, {0.5f, 0.01f, true, false},  {0.5f, 0.50005f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    reset();
    if (c.from != kFresh) updateFilter(strip, c.from, kRate);
    const BiquadState ringing[2] = {{0.25, -0.5}, {0.125, 1}};
    strip.filterState[0] = ringing[0];
    strip.filterState[1] = ringing[1];
    const Biquad before = strip.filter;
    updateFilter(strip, c.to, kRate);
    EXPECT_TRUE(strip.isolator.ready);
    EXPECT_EQ(strip.lastFilter, c.recomputes ? c.to : c.from);
    const bool same = strip.filter.b0 == before.b0 && strip.filter.b1 == before.b1 && strip.filter.b2 == before.b2 &&
                      strip.filter.a1 == before.a1 && strip.filter.a2 == before.a2;
    EXPECT_EQ(same, !c.recomputes);
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(strip.filterState[ch].s1, c.resets ? 0 : ringing[ch].s1);
      EXPECT_EQ(strip.filterState[ch].s2, c.resets ? 0 : ringing[ch].s2);
    }
  }
  // Off means the biquad passes its input unchanged.
  updateFilter(strip, 0.01f, kRate);
  EXPECT_EQ(strip.filter.b0, 1);
  EXPECT_EQ(strip.filter.b1, 0);
  EXPECT_EQ(strip.filter.b2, 0);
  EXPECT_EQ(strip.filter.a1, 0);
  EXPECT_EQ(strip.filter.a2, 0);
}

// A constant input settles to itself through the isolator (its low band passes DC at unity), so
// what the strip adds to each buffer is the gain times the input.
TEST_F(StripTest, ChannelAndCueGains) {
  struct Case {
    float side, crossfader, fader, cueSwitch;
    double channel, cue;
  };
  const double cos45 = std::cos(kPi / 4);
  const Case cases[] = {
      {-1, 1, 1, 1, 0, 1},  // fully away from this side: cos(pi / 2)
      {-1, -1, 1, 1, 1, 1},
      {-1, 0.5f, 1, 0, cos45, 0},
      {1, -0.5f, 1, 0, cos45, 0},
      {1, 1, 1, 0, 1, 0},
      {0, 1, 1, 0, 1, 0},  // not assigned: the crossfader does nothing
      {0, -1, 0.5f, 0.5f, 0.25, 0.25},
      {-1, 0.5f, 0.5f, 1, 0.25 * cos45, 0.25},  // the cue follows the fader, not the crossfader
      {1, 0, 0, 1, 0, 0},                       // cue on, fader down: nothing in the headphones
      {0, 0, 0.5f, 0.49f, 0.25, 0},
  };
  fill = 0.5f;
  const float left = 0.8f, right = -0.4f;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "side " << c.side << " crossfader " << c.crossfader << " fader " << c.fader
                                      << " cue " << c.cueSwitch);
    reset();
    inputs.side[kDeck] = c.side;
    inputs.crossfader = c.crossfader;
    slots.fader = c.fader;
    slots.cue = c.cueSwitch;
    run(constant(left, right));
    run(constant(left, right));
    for (size_t i : {size_t{2 * kPiece - 2}, size_t{kPiece}}) {
      EXPECT_NEAR(out[i] - fill, c.channel * left, 1e-6);
      EXPECT_NEAR(out[i + 1] - fill, c.channel * right, 1e-6);
      EXPECT_NEAR(send[i] - fill, c.channel * left, 1e-6);
      EXPECT_NEAR(send[i + 1] - fill, c.channel * right, 1e-6);
      EXPECT_NEAR(cue[i] - fill, c.cue * left, 1e-6);
      EXPECT_NEAR(cue[i + 1] - fill, c.cue * right, 1e-6);
    }
    run(constant(left, right), false, false);  // no cue buffer
    EXPECT_NEAR(out[2 * kPiece - 2] - fill, c.channel * left, 1e-6);
  }
}

TEST_F(StripTest, GainsMoveLinearlyAcrossThePiece) {
  struct Case {
    float fader, low;
    double end;  // gain reached at the end of the piece, from 1
  };
  const Case cases[] = {
      {0.5f, 0, 0.25},         // fader 1 -> 0.5: gain 1 -> 0.25
      {1, -0.6f, kMinus12Db},  // DC lies in the low band only
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fader " << c.fader << " low " << c.low);
    reset();
    slots.cue = 1;
    run(constant(1, 1));
    run(constant(1, 1));
    slots.fader = c.fader;
    slots.low = c.low;
    run(constant(1, 1));
    // With the deck on no crossfader side the cue gain equals the channel gain.
    for (int i = 0; i < kPiece; i += 511) {
      const double expected = 1 + (c.end - 1) * static_cast<double>(i) / kPiece;
      EXPECT_NEAR(out[2 * i], expected, 1e-5) << "frame " << i;
      EXPECT_NEAR(cue[2 * i], expected, 1e-5) << "frame " << i;
    }
  }
}

// Trim moves before it is applied: frame n carries target + (1 - target) e^-(n + 1) / (0.03 rate).
TEST_F(StripTest, TrimFollowsAThirtyMillisecondOnePole) {
  const double target = std::pow(10.0, -24.0 / 20), tau = 0.03 * kRate;
  run(constant(1, 1));
  run(constant(1, 1));
  slots.trim = -24;
  double worst = 0, oneTau = 0;
  for (int piece = 0; piece < 4; ++piece) {
    run(constant(1, 1));
    if (piece == 0) oneTau = out[2 * 1439];
    for (int i = 0; i < kPiece; ++i) {
      const double n = piece * kPiece + i + 1;
      worst = std::max(worst, std::fabs(out[2 * i] - (target + (1 - target) * std::exp(-n / tau))));
    }
  }
  EXPECT_LT(worst, 1e-6);
  // After one time constant a share 1 / e of the step remains; after eleven the level is -24 dB.
  EXPECT_NEAR((oneTau - target) / (1 - target), std::exp(-1.0), 1e-5);
  EXPECT_NEAR(20 * std::log10(out[2 * kPiece - 2]), -24, 0.01);
}

// A quiet strip in silence moves its gains in closed form and touches nothing else.
TEST_F(StripTest, SilentQuietStripSkipsTheFilters) {
  slots.filter = 0.5f;
  run(noise());
  for (int piece = 0; piece < 4 && !strip.quiet; ++piece) run(constant(0, 0), true);
  ASSERT_TRUE(strip.quiet);

  // A state the filters would carry into the output shows whether they ran.
  strip.isolatorState[0][0].s1 = 1;
  fill = 0.5f;
  slots.trim = -24;
  slots.fader = 0.5f;
  slots.cue = 1;
  slots.mid = 1;
  const double target = std::pow(10.0, -24.0 / 20), tau = 0.03 * kRate;
  const int lengths[] = {240, 1440, kPiece};
  double frames = 0;
  for (int length : lengths) {
    run(std::vector<float>(2 * static_cast<size_t>(length), 0.0f), true);
    frames += length;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], fill);
      ASSERT_EQ(send[i], fill);
      ASSERT_EQ(cue[i], fill);
    }
    EXPECT_NEAR(strip.trim, target + (1 - target) * std::exp(-frames / tau), 1e-6) << frames << " frames";
  }
  EXPECT_EQ(strip.isolatorState[0][0].s1, 1);
  EXPECT_TRUE(strip.quiet);
  EXPECT_FLOAT_EQ(strip.fader, 0.25f);
  EXPECT_FLOAT_EQ(strip.cue, 0.25f);
  EXPECT_FLOAT_EQ(strip.isolator.mid, static_cast<float>(kPlus6Db));

  // Input that is not silent clears the flag and runs the filters again.
  run(constant(0, 0));
  EXPECT_FALSE(strip.quiet);
  EXPECT_NE(out[0], fill);
}

// Silence after sound is filtered until the tails have died away; then the states are zeroed.
TEST_F(StripTest, RingingStripTurnsQuietAfterSilence) {
  slots.filter = -1;
  slots.high = 1;
  run(noise());
  const std::vector<float> silence(2 * 64, 0.0f);
  run(silence, true);
  EXPECT_FALSE(strip.quiet);
  EXPECT_NE(out[0], 0.0f);  // the tail carried on
  // The slowest section (150 Hz low-pass, Q 0.8) falls by e every 1.7 ms: 1e-10 takes ~40 ms.
  int pieces = 1;
  for (; pieces < 100 && !strip.quiet; ++pieces) run(silence, true);
  ASSERT_TRUE(strip.quiet);
  EXPECT_GT(pieces, 10);
  for (const auto& section : strip.isolatorState) {
    for (const BiquadState& st : section) {
      EXPECT_EQ(st.s1, 0);
      EXPECT_EQ(st.s2, 0);
    }
  }
  for (const BiquadState& st : strip.filterState) {
    EXPECT_EQ(st.s1, 0);
    EXPECT_EQ(st.s2, 0);
  }
}

// The decks' strips share passes two at a time; every deck must sound exactly as it does alone,
// whatever its neighbours' filters and equalisers do.
class SharedStripPasses : public testing::EngineFixture {};

TEST_F(SharedStripPasses, DecksTogetherSoundAsEachAlone) {
  struct Setting {
    float filter, high, low, trim;
  };
  const struct {
    const char* name;
    Setting decks[kDecks];
  } cases[] = {
      {"all plain", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"all filtered", {{-0.4f, 0, 0, 0}, {0.3f, 0, 0, 0}, {-0.7f, 0, 0, 0}, {0.5f, 0, 0, 0}}},
      {"mixed", {{0, 0.5f, -0.3f, 3}, {-0.5f, 0, 0, 0}, {0, -1, 0.4f, -6}, {0.6f, 0.2f, 0, 0}}},
      {"one filtered", {{0, 0, 0, 0}, {0, 0.8f, 0, 0}, {0.4f, 0, 0, 0}, {0, 0, -0.8f, 0}}},
  };
  auto gen = [](int d) {
    return [d](long long i, int ch) { return 0.05 * std::sin(0.013 * static_cast<double>(i * (d + 2) + 7 * ch)); };
  };
  for (const auto& c : cases) {
    auto run = [&](unsigned mask) {
      engine = std::make_unique<Engine>(48000);
      for (int d = 0; d < kDecks; ++d) {
        if (((mask >> d) & 1) == 0) continue;
        engine->load(d, signalTrack(48000, gen(d)));
        engine->command(d, 1, 0, 1, 0);
        engine->setMix(kFilter, d, c.decks[d].filter);
        engine->setMix(kHigh, d, c.decks[d].high);
        engine->setMix(kLow, d, c.decks[d].low);
        engine->setMix(kTrim, d, c.decks[d].trim);
      }
      std::vector<float> out = render(2400);
      // A move halfway: filters and equalisers change while the strips run.
      for (int d = 0; d < kDecks; ++d) {
        if ((mask >> d) & 1) engine->setMix(kFilter, d, -c.decks[d].filter);
      }
      const std::vector<float> rest = render(2400);
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    };
    const std::vector<float> all = run(0xf);
    std::vector<float> sum(all.size(), 0.0f);
    for (int d = 0; d < kDecks; ++d) {
      const std::vector<float> one = run(1u << d);
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += one[i];
    }
    for (size_t i = 0; i < sum.size(); ++i) ASSERT_EQ(all[i], sum[i]) << c.name << ", sample " << i;
  }
}

}  // namespace
}  // namespace solvane
