// A stem transition against the real engine on the virtual device. Two tracks are made from
// four stems each, following their track maps bar by bar, so that map, stems and audio agree by
// construction; the application installs the maps and the automix chooses a stem technique and
// performs it. The set is played four times, each time with only one stem sounding in both
// tracks (a tone of its own per track), so that each stem's level is measured from its own
// render and compared with the gains of the plan's lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "automix/automix.h"
#include "automix/level_model.h"
#include "automix/technique.h"
#include "automix/technique_names.h"
#include "set_app.h"
#include "track_maps.h"

namespace solvane::automix::testing {
namespace {

constexpr double kBpm = 120;
constexpr double kAmplitude = 0.25;
constexpr double kToneHz[2] = {500, 800};  // the outgoing and the incoming track
const MapText kMaps[2] = {MapText("16 DBM- .7 | 16 DBMV .8 | 16 DBM- .7 | 8 D--- .5"),
                          MapText("8 D--- .5 | 16 DBMV .8 | 16 DBMV .8 | 8 DB-- .6")};

// A stem of a map: its tone wherever the map has the stem sounding, silence elsewhere.
std::vector<int16_t> stemPcm(const MapText& m, int stem, double hz, long long frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  const double barFrames = 4 * 60 / kBpm * 48000;
  for (long long i = 0; i < frames; ++i) {
    const auto bar = static_cast<size_t>(static_cast<double>(i) / barFrames);
    const bool on = bar < m.curves[stem].size() && m.curves[stem][bar] > 0;
    const double v = on ? kAmplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000) : 0;
    pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(std::lround(v * 32767));
  }
  return pcm;
}

// The set played with only stem `sounding` heard.
class StemSet : public SetApp {
 public:
  explicit StemSet(int sounding) : sounding_(sounding) {}

  static TrackSpec spec(int which) { return {48000, kBpm, 0, kMaps[which].bars() * 4.0, which}; }

  // The parent plays the sum of its stems, which is the sounding stem alone.
  Track* make(const TrackSpec& s) override {
    const long long frames = s.frames();
    const double hz = kToneHz[s.tag];
    Track* t = solvane_track_new(frames, s.rate, s.bpm, s.firstBeatMs);
    const std::vector<int16_t> sum = stemPcm(kMaps[s.tag], sounding_, hz, frames);
    solvane_track_append(t, sum.data(), frames);
    solvane_track_finish(t);
    solvane_track_expect_stems(t, 0xF);
    for (int k = 0; k < 4; ++k) {
      Track* stem = solvane_track_new(frames, s.rate, 0, 0);
      const std::vector<int16_t> pcm = k == sounding_ ? sum : std::vector<int16_t>(sum.size(), 0);
      solvane_track_append(stem, pcm.data(), frames);
      solvane_track_finish(stem);
      EXPECT_TRUE(solvane_track_attach_stem(t, k, stem));
      solvane_track_release(stem);  // the parent holds it
    }
    return t;
  }
  bool stemsOf(const TrackSpec&) const override { return true; }

  // The map goes to the automix with the track it describes.
  void onInstalled(int d) override {
    const MapText& m = kMaps[decks[d].spec.tag];
    solvane_automix_set_map(automix, d, decks[d].id, kBpm, 0, 4, m.bars(), m.curves[0].data(), m.curves[1].data(),
                            m.curves[2].data(), m.curves[3].data(), m.curves[4].data(), m.kind.data(), m.mark.data(),
                            nullptr);
  }

  // Plays from beat 120 of the first track until the transition into the second has landed.
  void play() {
    queue = {spec(1)};
    autoLoad = true;
    load(0, spec(0));
    for (int i = 0; i < 3; ++i) callback();
    engine.command(0, 7, 0, static_cast<float>(120 * 60000 / kBpm), 0);
    for (int i = 0; i < 3; ++i) callback();
    solvane_automix_enable(automix, true);
    const int kMostSteps = 4000;
    for (int n = 0; n < kMostSteps; ++n) {
      stepWithDevice();
      const solvane_automix_status& s = steps.back().status;
      if (s.state == Status::kMixing && plan == nullptr) {
        plan = std::make_unique<Plan>(*automix->running());
        begun = steps.size() - 1;
        beginInput = steps.back().in;
      }
      if (plan != nullptr && s.state != Status::kMixing) {
        landed = steps.size() - 1;
        break;
      }
    }
  }

  std::unique_ptr<Plan> plan;  // the transition as it began
  size_t begun = 0;
  size_t landed = 0;
  solvane_automix_input beginInput{};

 private:
  int sounding_;
};

// The amplitude of a tone in 945 frames of the left channel around callback `at`, through a
// Hann window.
double toneLevel(const std::vector<float>& mix, size_t at, double hz) {
  constexpr int kFrames = kCallback * kCallbacksPerStep;
  const long long first = static_cast<long long>((at + 1) * kCallback) - kFrames / 2 - kCallback / 2;
  std::complex<double> sum = 0;
  double weights = 0;
  for (int n = 0; n < kFrames; ++n) {
    const long long f = first + n;
    if (f < 0 || static_cast<size_t>(2 * f) >= mix.size()) return -1;
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (n + 0.5) / kFrames);
    sum += w * static_cast<double>(mix[static_cast<size_t>(2 * f)]) *
           std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(f) / 48000);
    weights += w;
  }
  return 2 * std::abs(sum) / weights;
}

TEST(StemSetOnTheDevice, TheChosenStemTechniqueSoundsAsItsLanesSay) {
  const double heardScale = kAmplitude * 0.8 * 0.8;  // the channel faders stand at 0.8
  std::unique_ptr<Plan> first;
  // Over all four renders, per track: the lowest and highest steady level compared where its
  // stem sounds, and whether a level between them was (held, or on its way).
  double quietest[2] = {2, 2};
  double loudest[2] = {-1, -1};
  bool between[2] = {};
  for (int stem = 0; stem < 4; ++stem) {
    SCOPED_TRACE("stem " + std::to_string(stem));
    StemSet set(stem);
    set.play();
    ASSERT_NE(set.plan, nullptr) << "a transition began";
    ASSERT_GT(set.landed, set.begun) << "and landed";
    const Plan& p = *set.plan;
    if (stem == 0) {
      // A stem technique without the flourishes that leave the stems to effects.
      EXPECT_TRUE(isComposed(p.technique) || techniques()[static_cast<size_t>(p.technique)].stems)
          << techniqueName(p.technique);
      EXPECT_EQ(flourishOf(p.technique), 0) << techniqueName(p.technique);
      first = std::make_unique<Plan>(p);
    } else {
      EXPECT_EQ(p.technique, first->technique) << "the automix hears nothing of the audio";
      EXPECT_EQ(p.start, first->start);
    }
    const int from = set.steps[set.begun].status.from;
    const int to = set.steps[set.begun].status.to;
    ASSERT_EQ(from, 0);
    const LevelModel model(p, set.beginInput.decks[from], set.beginInput.decks[to], from, set.beginInput.crossfader);
    const std::vector<float>& mix = set.device.captured(1);

    int compared[2] = {};
    const size_t firstHeard = static_cast<size_t>(set.steps[set.begun].heardBefore);
    const size_t lastHeard = static_cast<size_t>(set.steps[set.landed].heardBefore);
    for (size_t i = firstHeard; i < lastHeard; ++i) {
      const Heard& h = set.heard[i];
      const double elapsed = h.beat[from] - p.start;
      if (elapsed < 0.5 || elapsed > p.length - 0.5) continue;
      for (int side = 0; side < 2; ++side) {
        // The lanes are heard a step or two late: the level must lie within what they gave
        // over the moments just before. Bar lines that switch the stem nearby are left out.
        const int deck = side == 0 ? from : to;
        const double beat = h.beat[deck];
        if (std::abs(beat - 4 * std::round(beat / 4)) < 0.15) continue;
        const auto bar = static_cast<size_t>(std::floor(beat / 4));
        const std::vector<float>& curve = kMaps[side].curves[stem];
        const bool on = bar < curve.size() && curve[bar] > 0;
        double low = 2;
        double high = -1;
        for (double dt : {-0.3, -0.2, -0.1, 0.0, 0.1}) {
          const LevelModel::Gains at = model.at(elapsed + dt);
          const double gain = (side == 0 ? at.outgoing[stem] : at.incoming[stem]) * (on ? 1 : 0);
          low = std::min(low, gain);
          high = std::max(high, gain);
        }
        const double measured = toneLevel(mix, i, kToneHz[side]) / heardScale;
        ASSERT_GE(measured, 0);
        EXPECT_GE(measured, low - 0.06) << (side == 0 ? "outgoing" : "incoming") << " at elapsed beat " << elapsed;
        EXPECT_LE(measured, high + 0.06) << (side == 0 ? "outgoing" : "incoming") << " at elapsed beat " << elapsed;
        ++compared[side];
        if (on && high - low < 0.02) {
          loudest[side] = std::max(loudest[side], high);
          quietest[side] = std::min(quietest[side], low);
        }
        between[side] = between[side] || (on && low > 0.25 && high < 0.85);
      }
    }
    for (int side = 0; side < 2; ++side) {
      EXPECT_GT(compared[side], static_cast<int>(lastHeard - firstHeard) * 9 / 10) << "nearly all the transition was compared";
    }
  }
  for (int side = 0; side < 2; ++side) {
    EXPECT_GT(loudest[side] - quietest[side], 0.9) << "whole and silenced stems, track " << side;
    EXPECT_TRUE(between[side]) << "held or fading stems, track " << side;
  }
}

}  // namespace
}  // namespace solvane::automix::testing
