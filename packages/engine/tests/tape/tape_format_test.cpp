// The tape arrays: operations, loads and header both ways with every refusal, the stems mask
// and level curves on tapes small enough to work out by hand, and the kept fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "core/controls.h"
#include "core/state.h"
#include "fixture_files.h"
#include "fixture_tapes.h"
#include "tape/float_widening.h"
#include "tape/start_snapshot.h"
#include "tape/tape_build.h"
#include "tape/tape_info.h"
#include "tape/tape_levels.h"
#include "tape/tape_loads.h"
#include "tape/tape_ops.h"
#include "tape/tape_stems.h"

namespace solvane::testing {
namespace {

// NaN and infinity feed the refusal and clamping cases below.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each helper fills Logged in the order frame, type, target, code, param, value, arg; arg carries
// a clock's microseconds, a command's press time, a load's index or a latency.
Logged clock(int64_t frame, int64_t arg) { return {frame, LogType::kClock, 0, 0, 0, 0, arg}; }
Logged control(int64_t frame, int id, float value) { return {frame, LogType::kControl, id, 0, 0, value, 0}; }
Logged command(int64_t frame, int deck, int code, int param, float value, int64_t at = 0) {
  return {frame, LogType::kCommand, deck, code, param, value, at};
}
Logged load(int64_t frame, int deck, int64_t index) { return {frame, LogType::kLoad, deck, 0, 0, 0, index}; }
Logged replayClock(int64_t frame, int64_t arg) { return {frame, LogType::kReplayClock, 0, 0, 0, 0, arg}; }
Logged latency(int64_t frame, int64_t micros) { return {frame, LogType::kLatency, 0, 0, 0, 0, micros}; }

// widenFloat turns a float into the double of its shortest round-tripping decimal, so 0.1f is
// stored as 0.1 and not as 0.100000001…; non-finite values are written as 0.
TEST(FloatWidening, WritesTheShortestDecimalThatReadsBack) {
  const struct {
    float x;
    double written;
  } cases[] = {
      {0.1f, 0.1},
      {1.0f, 1},
      {-0.3f, -0.3},
      {1.0f / 3, 0.33333334},
      {16777217.0f, 16777216},
      {std::numeric_limits<float>::max(), 3.4028235e38},
      {std::numeric_limits<float>::denorm_min(), 1e-45},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // 16777217 cannot be held in a float, so the literal is already 16777216 and is written back as
  // that.
  for (const auto& c : cases) EXPECT_EQ(widenFloat(c.x), c.written) << c.x;
}

// Encoding, decoding and encoding again must give the same array, even where decoding changes the
// records, as it does when it adds a clock in front.
TEST(TapeOps, EncodingWhatWasDecodedGivesTheSameArray) {
  const struct {
    const char* name;
    std::vector<Logged> ops;
  } cases[] = {
      {"every operation form", handMadeTape().ops},
      {"nothing", {}},
      {"a replay clock first", {replayClock(0, 0), command(0, 1, 1, 0, 1, 77), control(0, 3, 0.5f)}},
      {"a replay clock first, later in the tape", {replayClock(500, 1200), control(500, 3, 0.5f)}},
      {"two clocks on one frame", {clock(240, 5000), control(240, 1, 0.25f), clock(240, 5003), control(240, 1, 0.5f)}},
      {"control 138 and 0", {clock(10, 0), control(10, 138, 1), control(10, 0, 0.7f)}},
      {"a control before any clock", {control(100, 9, 0.2f), clock(340, 5000)}},
      {"press times before and after the clock",
       {clock(48, 1000), command(48, 3, 5, 7, 1, 900), command(48, 3, 5, 7, 0, 2500)}},
      {"replay clocks moving the frame", {clock(0, 0), replayClock(10, 50), load(10, 2, 0), replayClock(10, 60),
                                         replayClock(30, 40), latency(30, 12000)}},
      {"a clock jumping back in time", {clock(4800, 100000), clock(9600, 50)}},
  };
  for (const auto& c : cases) {
    // tapeOps with records and a rate encodes; with a pointer, a size, a rate and an output vector
    // it decodes and reports success.
    const std::vector<double> a = tapeOps(c.ops, 48000);
    std::vector<Logged> decoded;
    ASSERT_TRUE(tapeOps(a.data(), a.size(), 48000, decoded)) << c.name;
    EXPECT_EQ(tapeOps(decoded, 48000), a) << c.name;
  }
}

// Decoding gives back the encoded records, except that a control before any clock is preceded by a
// clock at its own frame with clock value 0.
TEST(TapeOps, DecodingGivesTheRecordsBack) {
  const struct {
    const char* name;
    std::vector<Logged> ops;
    std::vector<Logged> decoded;  // when it differs
  } cases[] = {
      {"every operation form", handMadeTape().ops, {}},
      {"a replay clock first: no clock before it", {replayClock(0, 0), control(0, 3, 0.5f)}, {}},
      {"a control first at frame 100: a clock at 100 with clock 0 before it",
       {control(100, 9, 0.2f)}, {clock(100, 0), control(100, 9, 0.2f)}},
      {"two clocks on one frame", {clock(240, 5000), clock(240, 5003)}, {}},
      {"control values widened", {clock(0, 0), control(0, 36, 0.1f)}, {}},
  };
  for (const auto& c : cases) {
    // 44100 rather than 48000 shows that the round trip does not depend on the rate.
    const std::vector<double> a = tapeOps(c.ops, 44100);
    std::vector<Logged> decoded;
    ASSERT_TRUE(tapeOps(a.data(), a.size(), 44100, decoded)) << c.name;
    EXPECT_EQ(decoded, c.decoded.empty() ? c.ops : c.decoded) << c.name;
  }
  // Two clocks on one frame make a group with no frames since the one before.
  const std::vector<double> two = tapeOps({clock(240, 5000), clock(240, 5003)}, 48000);
  // At 48 kHz, 240 frames are 5000 µs. The first group {240, 0, 0} steps 240 frames with no
  // correction to the 5000 expected after clock 0, and holds no operations. The second group {0,
  // 3, 0} steps no frames and corrects 5000 to 5003.
  EXPECT_EQ(two, (std::vector<double>{240, 0, 0, 0, 3, 0}));
}

// A group is a frame step, a clock correction and an operation count. An operation opens with a
// control id from 0 to 138, or with -1 for latency, -2 for a load, -3 for a command, -4 for a
// command with its press time, or -5 for a replay clock.
TEST(TapeOps, AnyValueOutOfPlaceRefusesTheWholeArray) {
  const struct {
    const char* name;
    std::vector<double> values;
  } cases[] = {
      {"a header cut short", {0, 0}},
      {"operations cut short", {0, 0, 2, 5, 0.5}},
      {"a control without its value", {0, 0, 1, 5}},
      {"a fractional frame step", {0.5, 0, 0}},
      {"a negative frame step", {-240, 0, 0}},
      {"a negative count", {0, 0, -1}},
      {"an infinite clock correction", {0, kInf, 0}},
      {"a frame step of 9e15", {9e15, 0, 0}},
      {"a group before where the last one's frame went", {0, 0, 1, -5, 100, 0, 50, 0, 0}},
      {"control 139", {0, 0, 1, 139, 0.5}},
      {"a fractional first value", {0, 0, 1, 1.5, 0.5}},
      {"first value -6", {0, 0, 1, -6, 0}},
      {"first value NaN", {0, 0, 1, kNan, 0}},
      {"a control value NaN", {0, 0, 1, 4, kNan}},
      {"an infinite control value", {0, 0, 1, 4, -kInf}},
      {"a latency NaN", {0, 0, 1, -1, kNan}},
      {"a load on deck 4", {0, 0, 1, -2, 4}},
      {"a load on deck -1", {0, 0, 1, -2, -1}},
      {"a load on deck 1.5", {0, 0, 1, -2, 1.5}},
      {"a command code 1.5", {0, 0, 1, -3, 0, 1.5, 0, 1}},
      {"a command param beyond a million", {0, 0, 1, -3, 0, 9, 1000001, 0}},
      {"a command value infinite", {0, 0, 1, -3, 0, 1, 0, kInf}},
      {"a command on deck 7", {0, 0, 1, -3, 7, 1, 0, 1}},
      {"a press time ago 0.5", {0, 0, 1, -4, 0, 1, 0, 1, 0.5}},
      {"a press time ago missing", {0, 0, 1, -4, 0, 1, 0, 1}},
      {"a replay clock offset going back", {0, 0, 2, -5, 100, 0, -5, 40, 0}},
      {"a replay clock offset -5", {0, 0, 1, -5, -5, 0}},
      {"a replay clock offset beyond 1e12", {0, 0, 1, -5, 1e12 + 1, 0}},
      {"a replay clock offset 0.5", {0, 0, 1, -5, 0.5, 0}},
      {"a replay clock shift beyond 1e15", {0, 0, 1, -5, 0, 1e15 + 2}},
  };
  for (const auto& c : cases) {
    // The output starts with a record in it, to show that a refusal empties it rather than leaving
    // old or partly read records.
    std::vector<Logged> ops = {clock(1, 2)};
    EXPECT_FALSE(tapeOps(c.values.data(), c.values.size(), 48000, ops)) << c.name;
    EXPECT_TRUE(ops.empty()) << c.name;
  }
  // The same shapes in range are read.
  for (const std::vector<double>& fine : std::vector<std::vector<double>>{
           {0, 0, 1, 138, 0.5}, {0, 0, 2, -5, 100, 0, -5, 100, 0}, {0, 0, 1, -3, 3, 9, 1000000, 0},
           {0, 0, 1, -5, 1e12, 1e15}}) {
    std::vector<Logged> ops;
    EXPECT_TRUE(tapeOps(fine.data(), fine.size(), 48000, ops)) << fine[3];
  }
  std::vector<Logged> ops;
  const std::vector<double> any = {0, 0, 0};
  // A zero rate is refused even for a single empty group.
  EXPECT_FALSE(tapeOps(any.data(), any.size(), 0, ops)) << "rate 0";
}

// A tape holding only operations, so tapeLoads can check each load against its load operation.
Tape withLoadOps(std::vector<Logged> ops) {
  Tape t;
  t.ops = std::move(ops);
  return t;
}

// Eight values per load; the hand-made tape's two loads give 16 values.
TEST(TapeLoads, EightValuesPerLoadAgreeingWithTheLoadOperations) {
  const Tape made = handMadeTape();
  const std::vector<double> a = tapeLoads(made.loads);
  ASSERT_EQ(a.size(), 16u);
  Tape t = withLoadOps(made.ops);
  ASSERT_TRUE(tapeLoads(a.data(), a.size(), t));
  EXPECT_EQ(t.loads, made.loads);

  // Brought into range on the way in.
  const std::vector<double> loose = {2, 4800, 77, 44100, -5, 15.5, -3, -8, 3, 9600, 78, 0, 0, 0, 7, 2};
  ASSERT_TRUE(tapeLoads(loose.data(), loose.size(), t));
  EXPECT_EQ(t.loads[0].bpm, 0);
  EXPECT_EQ(t.loads[0].minPosition, 0);
  EXPECT_EQ(t.loads[0].maxPosition, 0);
  EXPECT_EQ(t.loads[1].minPosition, 7);
  EXPECT_EQ(t.loads[1].maxPosition, 7);

  // Each refused case is a value out of range or a load that disagrees with the load operations in
  // deck, frame, index or count.
  const struct {
    const char* name;
    std::vector<double> values;
    std::vector<Logged> ops;
  } refused[] = {
      {"9 values", {2, 4800, 77, 44100, 126, 15.5, 0, 1200.5, 1}, made.ops},
      {"deck 4", {4, 4800, 77, 44100, 126, 0, 0, 0}, {load(4800, 2, 0)}},
      {"a negative frame", {2, -1, 77, 44100, 126, 0, 0, 0}, {load(-1, 2, 0)}},
      {"a negative track id", {2, 4800, -1, 44100, 126, 0, 0, 0}, {load(4800, 2, 0)}},
      {"rate 768001", {2, 4800, 77, 768001, 126, 0, 0, 0}, {load(4800, 2, 0)}},
      {"a NaN", {2, 4800, 77, 44100, kNan, 0, 0, 0}, {load(4800, 2, 0)}},
      {"the second load's frame not its operation's",
       {2, 4800, 77, 44100, 126, 0, 0, 0, 3, 9601, 78, 0, 0, 0, 0, 0}, made.ops},
      {"a load on another deck than its operation", {1, 4800, 77, 44100, 126, 0, 0, 0}, {load(4800, 2, 0)}},
      {"a load operation with another index", {2, 4800, 77, 44100, 126, 0, 0, 0}, {load(4800, 2, 1)}},
      {"loads without operations", {2, 4800, 77, 44100, 126, 0, 0, 0}, {}},
      {"more load operations than loads", {2, 4800, 77, 44100, 126, 0, 0, 0}, {load(4800, 2, 0), load(4800, 1, 1)}},
  };
  for (const auto& c : refused) {
    Tape r = withLoadOps(c.ops);
    // Loads are filled in beforehand to show that a refusal clears them.
    r.loads = made.loads;
    EXPECT_FALSE(tapeLoads(c.values.data(), c.values.size(), r)) << c.name;
    EXPECT_TRUE(r.loads.empty()) << c.name;
  }
  // Without loads, load operations are not checked.
  Tape none = withLoadOps({load(10, 1, 5)});
  EXPECT_TRUE(tapeLoads(nullptr, 0, none));
}

// A header that builds: 48 kHz, a second long, from deck 0 to deck 1.
TapeInfo header() {
  TapeInfo info;
  info.rate = 48000;
  info.length = 48000;
  info.fromDeck = 0;
  info.toDeck = 1;
  return info;
}

// Builds a tape from the three arrays the way the flat API does, passing each size as int64.
std::unique_ptr<Tape> build(const TapeInfo& info, const std::vector<double>& start, const std::vector<double>& ops = {},
                            const std::vector<double>& loads = {}) {
  return tapeFromArrays(info, start.data(), static_cast<int64_t>(start.size()), ops.data(),
                        static_cast<int64_t>(ops.size()), loads.data(), static_cast<int64_t>(loads.size()));
}

// A default state's snapshot: with one value less it is refused, so its length is the one the
// builder demands.
std::vector<double> defaultStart() { return tapeStart(*std::make_unique<State>()); }

// The rate must lie from 8000 to 384000 inclusive, both decks from 0 to 3 and different, and the
// length above 0.
TEST(TapeBuild, HeaderRules) {
  const std::vector<double> start = defaultStart();
  ASSERT_NE(build(header(), start), nullptr);
  const struct {
    const char* name;
    void (*change)(TapeInfo&);
    bool builds;
  } cases[] = {
      {"rate 7999", [](TapeInfo& i) { i.rate = 7999; }, false},
      {"rate 8000", [](TapeInfo& i) { i.rate = 8000; }, true},
      {"rate 384000", [](TapeInfo& i) { i.rate = 384000; }, true},
      {"rate 384001", [](TapeInfo& i) { i.rate = 384001; }, false},
      {"from deck = to deck", [](TapeInfo& i) { i.toDeck = 0; }, false},
      {"from deck 4", [](TapeInfo& i) { i.fromDeck = 4; }, false},
      {"to deck -1", [](TapeInfo& i) { i.toDeck = -1; }, false},
      {"length 0", [](TapeInfo& i) { i.length = 0; }, false},
  };
  for (const auto& c : cases) {
    TapeInfo info = header();
    c.change(info);
    EXPECT_EQ(build(info, start) != nullptr, c.builds) << c.name;
  }

  // Loose header values are brought into range rather than refused. mixStart -5 becomes 0 and
  // mixEnd 99999 becomes the length, 48000. decks 0x35 keeps its low four bits, 0x5. A negative or
  // non-finite rate, bpm, beat or position becomes 0. The clock and the track id are kept as
  // given.
  TapeInfo loose = header();
  loose.mixStart = -5;
  loose.mixEnd = 99999;
  loose.decks = 0x35;
  loose.clock = -77;
  loose.trackId[2] = 0xFFFFFFFFFFFFFFFFULL;
  loose.trackRate[1] = -44100;
  loose.bpm[0] = kNan;
  loose.bpm[1] = -120;
  loose.firstBeat[3] = kInf;
  loose.position[2] = -1;
  loose.minPosition[0] = 500;
  loose.maxPosition[0] = 400;  // below the lowest: reads back as the lowest
  loose.minPosition[1] = kNan;
  loose.maxPosition[1] = kInf;
  const auto t = build(loose, start);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->mixStart, 0);
  EXPECT_EQ(t->mixEnd, 48000);
  EXPECT_EQ(t->decks, 0x5);
  EXPECT_EQ(t->clock, -77);
  EXPECT_EQ(t->trackId[2], 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(t->trackRate[1], 0);
  EXPECT_EQ(t->bpm[0], 0);
  EXPECT_EQ(t->bpm[1], 0);
  EXPECT_EQ(t->firstBeat[3], 0);
  EXPECT_EQ(t->position[2], 0);
  EXPECT_EQ(t->maxPosition[0], 500);
  EXPECT_EQ(t->minPosition[1], 0);
  EXPECT_EQ(t->maxPosition[1], 0);
  // A tape built from arrays always starts at frame 0.
  EXPECT_EQ(t->startFrame, 0);

  TapeInfo late = header();
  late.mixStart = 30000;
  late.mixEnd = 100;  // before the start: the window closes at its start
  EXPECT_EQ(build(late, start)->mixEnd, 30000);
}

TEST(TapeBuild, EveryArrayMustRead) {
  const std::vector<double> start = defaultStart();
  // One group at frame 0 with no correction holding a load on deck 1; decoding puts clock 0 in
  // front of it, and the load's index 0 comes from its order.
  const std::vector<double> ops = {0, 0, 1, -2, 1};
  const std::vector<double> loads = {1, 0, 5, 48000, 120, 0, 0, 0};
  const auto t = build(header(), start, ops, loads);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ops, (std::vector<Logged>{clock(0, 0), load(0, 1, 0)}));
  ASSERT_EQ(t->loads.size(), 1u);
  EXPECT_EQ(t->start, start);

  std::vector<double> shortStart = start;
  shortStart.pop_back();
  EXPECT_EQ(build(header(), shortStart), nullptr) << "a start of 2027 values";
  EXPECT_EQ(build(header(), {}), nullptr) << "no start";
  EXPECT_EQ(build(header(), start, {0, 0, 1, 139, 0}), nullptr) << "control 139";
  // The load says frame 1 while its operation is at frame 0.
  EXPECT_EQ(build(header(), start, ops, {1, 1, 5, 48000, 120, 0, 0, 0}), nullptr) << "a load off its operation";
  const TapeInfo info = header();
  // A positive count with a null pointer is refused, while null with a count of 0 is an empty
  // array.
  EXPECT_EQ(tapeFromArrays(info, start.data(), 2028, nullptr, 3, nullptr, 0), nullptr) << "ops missing";
  EXPECT_EQ(tapeFromArrays(info, start.data(), 2028, nullptr, 0, nullptr, 8), nullptr) << "loads missing";
  EXPECT_NE(tapeFromArrays(info, start.data(), 2028, nullptr, 0, nullptr, 0), nullptr) << "no ops, no loads";
  EXPECT_EQ(tapeFromArrays(info, start.data(), -1, nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(tapeFromArrays(info, start.data(), 2028, nullptr, -1, nullptr, 0), nullptr);
  // kMostOpValues caps the operation array before any of it is read.
  EXPECT_EQ(tapeFromArrays(info, start.data(), 2028, ops.data(), kMostOpValues + 1, nullptr, 0), nullptr);
}

// A tape over a start snapshot of `start` with the given operations.
Tape smallTape(const State& start, std::vector<Logged> ops, int64_t length = 1000) {
  Tape t;
  t.rate = 48000;
  t.length = length;
  t.fromDeck = 0;
  t.toDeck = 1;
  // mixEnd at the length makes the whole tape the mixing window.
  t.mixEnd = length;
  t.start = tapeStart(start);
  t.ops = std::move(ops);
  return t;
}

// tapeStems sets a bit for each deck whose stems take part: a stem mask or a stem volume differing
// from the default in the snapshot, a control moving either, or command code 10, which by these
// cases marks the lending deck rather than the borrower.
TEST(TapeStems, DecksWhoseStemsTakePart) {
  const auto plain = std::make_unique<State>();
  auto masked = std::make_unique<State>();
  masked->inputs.stems[2] = 0b11;
  auto quieter = std::make_unique<State>();
  quieter->inputs.stemVolume[3][7] = 0.5f;
  const int stemMask3 = controlIndex(kStemsOn, 3);
  const int volume1 = controlIndex(kStemVolume, 8 + 3);  // deck 1's stem 3
  const struct {
    const char* name;
    const State& start;
    std::vector<Logged> ops;
    int stems;
  } cases[] = {
      {"none", *plain, {}, 0},
      {"a stem mask in the snapshot", *masked, {}, 0b0100},
      {"a stem volume in the snapshot", *quieter, {}, 0b1000},
      {"a stem borrowed from deck 1 by deck 0", *plain, {command(5, 0, 10, 2, 0)}, 0b0010},
      {"a stem borrowed by deck 3", *plain, {command(5, 3, 10, 0, 0)}, 0b0100},
      {"another command", *plain, {command(5, 0, 11, 2, 0)}, 0},
      {"deck 3's stem mask to 254", *plain, {control(5, stemMask3, 254)}, 0b1000},
      {"deck 3's stem mask to 255.5", *plain, {control(5, stemMask3, 255.5f)}, 0},
      {"deck 1's stem 3 at half", *plain, {control(5, volume1, 0.5f)}, 0b0010},
      {"deck 1's stem 3 at full", *plain, {control(5, volume1, 1)}, 0},
      {"a lent stem volume", *plain, {control(5, controlIndex(kLentStemVolume, 0), 0.5f)}, 0},
  };
  // A stem mask of 254 marks deck 3, 255.5 marks nothing, a stem volume of 0.5 marks the deck and
  // 1 does not, and a lent stem volume marks no deck.
  for (const auto& c : cases) EXPECT_EQ(tapeStems(smallTape(c.start, c.ops)), c.stems) << c.name;
  Tape broken = smallTape(*masked, {});
  broken.start.pop_back();
  // A start snapshot that fails to read gives an empty mask rather than an error.
  EXPECT_EQ(tapeStems(broken), 0) << "a start that does not read";
}

TEST(TapeLevels, CurvesWorkedOutByHand) {
  // Deck 0 plays from the start at fader 0.8 (full level), deck 1 is stopped; deck 0 sits left
  // (-1) and deck 1 right (+1) on the crossfader, which starts in the middle.
  auto start = std::make_unique<State>();
  start->voices[0].playing = true;
  const int fader0 = controlIndex(kFader, 0);
  const int crossfader = controlIndex(kCrossfader, 0);
  const Tape t = smallTape(*start, {
                                       command(300, 1, 1, 0, 1),        // deck 1 plays
                                       control(400, fader0, 0.4f),      // deck 0 at half its full level
                                       control(600, crossfader, 0.5f),  // moving away from deck 0
                                       load(800, 0, 0),                 // deck 0 loaded anew: stopped
                                   });
  // Four points at the middles of quarters of the 1000 frames: 125, 375, 625, 875.
  float out[8];
  // Output holds the from deck's points and then the to deck's. Deck 0 reads 1 at 125 and 375,
  // then half at 625 (fader halved, crossfader at 0.5 weighing it by cos(π/2 × 0.5)), then 0 at
  // 875 after its reload at 800. Deck 1 reads 0 before it plays at 300, then 1 from 375 on.
  ASSERT_TRUE(tapeLevels(t, 4, out));
  const auto half = static_cast<float>(0.5 * std::cos(0.5 * std::numbers::pi * 0.5));  // 0.5 × cos(π/4)
  const float expected[8] = {1, 1, half, 0, 0, 1, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

  // A window of the mix only: frames 500 to 700, two points at 550 and 650.
  Tape window = t;
  window.mixStart = 500;
  window.mixEnd = 700;
  float two[4];
  ASSERT_TRUE(tapeLevels(window, 2, two));
  // At 550 deck 0 is halved by its fader with the crossfader still in the middle, 0.5; at 650 the
  // crossfader move brings it to half. two[2] is not checked.
  EXPECT_FLOAT_EQ(two[0], 0.5f);
  EXPECT_FLOAT_EQ(two[1], half);
  EXPECT_FLOAT_EQ(two[3], 1);

  // A window shorter than two frames counts as one frame: every point samples frame 999, after
  // deck 0's new load.
  Tape last = t;
  last.mixStart = 999;
  last.mixEnd = 1000;
  ASSERT_TRUE(tapeLevels(last, 2, two));
  EXPECT_EQ(std::vector<float>(two, two + 4), (std::vector<float>{0, 0, 1, 1}));
  // A mix end at or before the start leaves the window open to the end of the tape.
  Tape open = t;
  open.mixStart = 500;
  open.mixEnd = 500;
  // The window runs from 500 to the tape's end at 1000, so the quarters of its 500 frames put the
  // points at 625 and 875.
  ASSERT_TRUE(tapeLevels(open, 2, two));  // frames 625 and 875
  EXPECT_FLOAT_EQ(two[0], half);
  EXPECT_FLOAT_EQ(two[1], 0);

  // The master at 0 silences both; a fader below 0 counts as silent.
  auto muted = std::make_unique<State>(*start);
  muted->inputs.master = 0;
  ASSERT_TRUE(tapeLevels(smallTape(*muted, {command(1, 1, 1, 0, 1)}), 2, two));
  for (float x : two) EXPECT_EQ(x, 0);

  float any[2];
  // Zero points, a to deck of 4 and an unreadable start are all refused; a first start value of 2
  // makes the snapshot unreadable.
  EXPECT_FALSE(tapeLevels(t, 0, any));
  Tape badDeck = t;
  badDeck.toDeck = 4;
  EXPECT_FALSE(tapeLevels(badDeck, 1, any));
  Tape broken = t;
  broken.start[0] = 2;
  EXPECT_FALSE(tapeLevels(broken, 1, any));
}

// Values 0 and 1 are the rate and length, 6 the deck mask and 7 the clock. Each deck's track id
// sits at 8 + 7d (8, 15, 22), with its rate and bpm right after, and four decks reach index 36,
// the stems mask. Integers truncate toward zero, so -2.5 gives -2, and NaN gives 0.
TEST(TapeInfoValues, ConvertedAsTheApplicationStoresThem) {
  double v[kInfoValues] = {};
  v[0] = 48000.9;   // integers are truncated
  v[1] = -2.5;
  v[6] = 0x1F;
  v[7] = kNan;      // 0
  v[8] = 0x1p63;    // track ids are unsigned
  v[15] = -7;       // a negative id is none
  v[22] = 1e300;    // the largest id
  v[9] = 1e12;      // a rate beyond 32 bits saturates
  v[10] = 123.25;
  v[36] = 9;        // the stems mask is not read
  const TapeInfo info = infoFromValues(v);
  EXPECT_EQ(info.rate, 48000);
  EXPECT_EQ(info.length, -2);
  EXPECT_EQ(info.decks, 0x1F);
  EXPECT_EQ(info.clock, 0);
  EXPECT_EQ(info.trackId[0], 0x8000000000000000ULL);
  EXPECT_EQ(info.trackId[1], 0u);
  EXPECT_EQ(info.trackId[2], 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(info.trackRate[0], std::numeric_limits<int32_t>::max());
  EXPECT_EQ(info.bpm[0], 123.25);
  EXPECT_EQ(info.stems, 0);
}

// The kept arrays of the hand-made tape: a change of any of the four formats fails here.
TEST(TapeFixtures, KeptArraysStillReadAndWriteTheSame) {
  Tape made = handMadeTape();
  // The start snapshot is written from the hand-made state so it can be compared with the kept
  // start array.
  made.start = tapeStart(*handMadeState());
  const std::vector<double> info = readFixture("info");
  const std::vector<double> start = readFixture("start");
  const std::vector<double> ops = readFixture("ops");
  const std::vector<double> loads = readFixture("loads");
  ASSERT_EQ(info.size(), static_cast<size_t>(kInfoValues));

  double written[kInfoValues];
  // tapeInfo works out the stems mask when writing, while infoFromValues ignores value 36, so only
  // the written side checks it.
  infoToValues(tapeInfo(made), written);
  EXPECT_EQ(std::vector<double>(written, written + kInfoValues), info);
  EXPECT_EQ(written[36], 0b1111) << "every deck's stems take part in the hand-made tape";
  EXPECT_EQ(tapeOps(made.ops, made.rate), ops);
  EXPECT_EQ(tapeLoads(made.loads), loads);

  double in[kInfoValues];
  std::copy(info.begin(), info.end(), in);
  // Reading the kept arrays back must give every header field and every per-deck value of the
  // hand-made tape, not only the arrays.
  const auto t = tapeFromArrays(infoFromValues(in), start.data(), static_cast<int64_t>(start.size()), ops.data(),
                                static_cast<int64_t>(ops.size()), loads.data(), static_cast<int64_t>(loads.size()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ops, made.ops);
  EXPECT_EQ(t->loads, made.loads);
  EXPECT_EQ(t->start, made.start);
  EXPECT_EQ(t->clock, made.clock);
  EXPECT_EQ(t->mixStart, made.mixStart);
  EXPECT_EQ(t->mixEnd, made.mixEnd);
  EXPECT_EQ(t->decks, made.decks);
  for (int d = 0; d < kDecks; ++d) {
    EXPECT_EQ(t->trackId[d], made.trackId[d]);
    EXPECT_EQ(t->trackRate[d], made.trackRate[d]);
    EXPECT_EQ(t->bpm[d], made.bpm[d]);
    EXPECT_EQ(t->firstBeat[d], made.firstBeat[d]);
    EXPECT_EQ(t->position[d], made.position[d]);
    EXPECT_EQ(t->minPosition[d], made.minPosition[d]);
    EXPECT_EQ(t->maxPosition[d], made.maxPosition[d]);
  }
}

}  // namespace
}  // namespace solvane::testing
