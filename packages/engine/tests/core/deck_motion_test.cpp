// Rendering a deck that loops, is handled on the platter, or keeps its key while its tempo moves.
#include <cmath>

#include "engine_fixture.h"

namespace solvane::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

class DeckMotion : public EngineFixture {
 protected:
  // Deck 0 with a 120 bpm sine track at 48 kHz, fader open.
  Track* sineDeck(double hz, double seconds = 20) {
    Track* t = signalTrack(static_cast<long long>(48000 * seconds),
                           [hz](long long i, int) { return 0.5 * std::sin(2 * kPi * hz * static_cast<double>(i) / 48000); });
    engine->load(0, t);
    engine->setMix(1, 0, 1);
    block();
    return t;
  }

  // The monotonic time of a moment `ms` after the press clock base of the next block.
  long long pressTime(double ms) {
    return static_cast<long long>(kNow + static_cast<double>(state().clock) * 1e6 / 48000 - 40000 + ms * 1000);
  }

  // Frequency of channel 0 from its rising zero crossings, over [from, to) frames.
  static double frequency(const std::vector<float>& x, long long from, long long to) {
    double first = -1, last = -1;
    int crossings = 0;
    for (long long i = from + 1; i < to; ++i) {
      const float a = x[2 * (i - 1)], b = x[2 * i];
      if (a < 0 && b >= 0) {
        const double at = static_cast<double>(i - 1) + a / (a - b);
        if (first < 0) first = at;
        last = at;
        ++crossings;
      }
    }
    return (crossings - 1) * 48000.0 / (last - first);
  }

  static double cents(double f, double reference) { return 1200 * std::log2(f / reference); }
};

TEST_F(DeckMotion, PendingBeatLoopEngagesOnTheNextBeat) {
  sineDeck(100);
  engine->command(0, 1, 0, 1, 0);
  block();
  voice(0).position = voice(0).blockEnd = 4 * 24000 - 1500;  // 1/16 beat before beat 4
  engine->command(0, 9, 64, 1, 0);
  block();
  ASSERT_EQ(voice(0).pendingBeats, 64);
  EXPECT_FALSE(voice(0).loopActive());
  render(1200);
  EXPECT_FALSE(voice(0).loopActive()) << "not before the beat";
  render(720);  // pending loops start at the first block boundary past their start
  ASSERT_TRUE(voice(0).loopActive());
  EXPECT_EQ(voice(0).loopStart, 96000);
  EXPECT_EQ(voice(0).loopEnd, 120000);
  render(48000);
  EXPECT_GE(voice(0).position, 96000);
  EXPECT_LT(voice(0).position, 120000);
}

// The record keeps turning until the moment of the touch, then slows under the hand (the
// platter follows the hand's smoothed velocity: about 50 ms to come to rest).
TEST_F(DeckMotion, TouchWhilePlayingStopsTheRecordAtTheTouchTime) {
  sineDeck(100);
  engine->command(0, 1, 0, 1, 0);
  render(4800);
  const double before = voice(0).position;
  engine->command(0, 4, 0, 1, pressTime(50));  // touched 50 ms after the next boundary
  render(2160);                                 // 45 ms
  EXPECT_TRUE(voice(0).hand);
  EXPECT_GT(voice(0).speed, 0.99) << "still turning before the touch time";
  render(48000 / 2);
  EXPECT_NEAR(voice(0).speed, 0, 1e-3);
  EXPECT_GT(voice(0).position, before + 2400);
  EXPECT_LT(voice(0).position, before + 2400 + 48 * 80) << "at rest within 80 ms of the touch";
  EXPECT_FALSE(engine->status(0).running);
}

TEST_F(DeckMotion, ReleaseCoastsBackToSpeed) {
  sineDeck(100);
  engine->command(0, 1, 0, 1, 0);
  render(4800);
  engine->command(0, 4, 0, 1, 0);
  render(9600);
  engine->command(0, 4, 0, 0, 0);
  render(480);
  EXPECT_FALSE(voice(0).hand);
  EXPECT_TRUE(voice(0).coasting);
  EXPECT_LT(voice(0).speed, 0.9);
  render(48000);
  EXPECT_FALSE(voice(0).coasting);
  EXPECT_NEAR(voice(0).speed, 1, 0.002);
}

TEST_F(DeckMotion, ScratchFollowsTheJogEvents) {
  sineDeck(100);
  engine->command(0, 7, 0, 1000, 0);  // stopped at 1 s
  engine->command(0, 4, 0, 1, 0);
  block();
  // Twenty events of 1/100 turn, 8 ms apart: 20 * 864 frames forward.
  for (int k = 0; k < 20; ++k) {
    engine->command(0, 3, 0, 0.01f, pressTime(8.0 * (k % 5)));
    if (k % 5 == 4) render(1920);  // 40 ms of audio per five events
  }
  render(24000);
  EXPECT_NEAR(voice(0).position, 48000 + 20 * 864, 20);
  EXPECT_NEAR(voice(0).speed, 0, 1e-3);
}

TEST_F(DeckMotion, DraggingBackwardPastTheStartHoldsAtZeroInSilence) {
  sineDeck(100);
  engine->command(0, 7, 0, 100, 0);  // 4800 frames in
  engine->command(0, 4, 0, 1, 0);
  block();
  engine->command(0, 3, 0, -0.5f, pressTime(10));  // half a turn back: 43200 frames
  const std::vector<float> out = render(24000);
  // The hand is held at 0; the deck settles onto it without passing it.
  EXPECT_NEAR(voice(0).position, 0, 1e-9);
  EXPECT_NEAR(voice(0).speed, 0, 1e-9);
  for (size_t i = out.size() - 2 * 4800; i < out.size(); ++i) ASSERT_LT(std::fabs(out[i]), 1e-9f) << i;
}

TEST_F(DeckMotion, NormalSpeedWithoutKeyShiftNeverPrimesTheStream) {
  sineDeck(440);
  engine->command(0, 1, 0, 1, 0);
  for (int k = 0; k < 200; ++k) {
    render(240);
    ASSERT_FALSE(voice(0).streamOn) << "block " << k;
  }
}

// Key lock: tempo 1.08 keeps the pitch and moves through the track at 1.08.
TEST_F(DeckMotion, TempoWithKeyLockKeepsThePitch) {
  sineDeck(440);
  engine->setMix(6, 0, 0.08f);
  engine->command(0, 1, 0, 1, 0);
  block();
  const double start = voice(0).position;
  const std::vector<float> out = render(48000);
  EXPECT_TRUE(voice(0).streamOn);
  EXPECT_NEAR(cents(frequency(out, 9600, 48000), 440), 0, 3);
  EXPECT_NEAR(voice(0).position - start, 1.08 * 48000, 1);
}

TEST_F(DeckMotion, KeyShiftMovesThePitchAtNormalTempo) {
  struct Case {
    int key;
  } cases[] = {{2}, {-12}, {5}};
  for (const Case& c : cases) {
    engine = std::make_unique<Engine>(48000);
    sineDeck(440);
    engine->setMix(12, 0, static_cast<float>(c.key));
    engine->command(0, 1, 0, 1, 0);
    block();
    const double start = voice(0).position;
    const std::vector<float> out = render(48000);
    EXPECT_NEAR(cents(frequency(out, 9600, 48000), 440), 100.0 * c.key, 3) << "key " << c.key;
    EXPECT_NEAR(voice(0).position - start, 48000, 1) << "tempo unchanged, key " << c.key;
  }
}

// A jump while the stream runs re-primes it. The jump itself cuts the sine as it does on a
// plain deck; re-priming must add nothing worse, and the stream must be steady within 10 ms.
TEST_F(DeckMotion, JumpWhileStretchingIsNoWorseThanAPlainJump) {
  auto afterJump = [this](float tempo) {
    engine = std::make_unique<Engine>(48000);
    sineDeck(440);
    engine->setMix(6, 0, tempo);
    engine->command(0, 1, 0, 1, 0);
    render(24000);
    engine->command(0, 7, 0, 5123.4f, 0);
    return render(4800);
  };
  auto peak = [](const std::vector<float>& x, int from, int to) {
    double p = 0;
    for (int i = from; i < to; ++i) p = std::max(p, static_cast<double>(std::fabs(x[2 * i])));
    return p;
  };
  const std::vector<float> plain = afterJump(0);
  const std::vector<float> stretched = afterJump(0.08f);
  EXPECT_LE(peak(stretched, 0, 480), peak(plain, 0, 480) + 0.05);
  for (int from = 480; from < 4800; from += 480) EXPECT_NEAR(peak(stretched, from, from + 480), 0.5, 0.01) << from;
}

}  // namespace
}  // namespace solvane::testing
