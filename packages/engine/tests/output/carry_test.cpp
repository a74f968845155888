// Carry: one engine's state, with the tails of its echo lines, taken over by another engine
// that holds the same tracks and continues rendering from the carried block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "audio_thread_for_tests.h"
#include "carry_scene.h"
#include "core/engine.h"
#include "core/state.h"
#include "core/track.h"
#include "jni/output_api.h"
#include "jni/stream_api.h"
#include "output/ahead.h"
#include "output/carry_blob.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

namespace solvane::testing {
namespace {

using Blob = std::vector<unsigned char>;

constexpr int kCallback = 105;
constexpr double kCallbackMicros = kCallback * 1e6 / 48000;
constexpr size_t kStateAt = kCarryHeaderBytes;
constexpr size_t kTailsAt = kCarryHeaderBytes + sizeof(State);

// One engine playing on a virtual device of its own; the test is its device.
struct Machine {
  Machine() { EXPECT_EQ(solvane_outputs_configure(&outputs, layout, 7), 1); }
  ~Machine() { outputs.stopAll(); }
  void call(int times = 1) {
    for (int i = 0; i < times; ++i) device.advance(kCallbackMicros);
  }
  const State& state() { return mixerOf(engine).state(); }
  Ahead& ahead() { return *outputs.ahead(); }

  static constexpr int32_t layout[7] = {1, 1, 2, 1, 0, 0, 0};
  Engine engine{48000};
  VirtualDevice device{{{48000, 2}}};
  Outputs outputs{&engine, &device};
};

template <class T>
T read(const Blob& blob, size_t at) {
  T value;
  std::memcpy(&value, blob.data() + at, sizeof value);
  return value;
}

template <class T>
void write(Blob& blob, size_t at, T value) {
  std::memcpy(blob.data() + at, &value, sizeof value);
}

// Where a member of the State lies in a blob.
size_t fieldAt(const std::function<const void*(const State&)>& member) {
  static const auto probe = std::make_unique<State>();
  return kStateAt + static_cast<size_t>(static_cast<const unsigned char*>(member(*probe)) -
                                        reinterpret_cast<const unsigned char*>(probe.get()));
}

struct Tail {
  int64_t start;
  int64_t count;
  size_t at;  // of its head in the blob
};

std::vector<Tail> tailsOf(const Blob& blob) {
  std::vector<Tail> tails;
  size_t at = kTailsAt;
  for (int line = 0; line < 8; ++line) {
    const Tail t{read<int64_t>(blob, at), read<int64_t>(blob, at + 8), at};
    tails.push_back(t);
    at += 16 + static_cast<size_t>(t.count) * 8;
  }
  EXPECT_EQ(at, blob.size());
  return tails;
}

class Carry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scene_ = std::make_unique<CarryScene>(); }
  static void TearDownTestSuite() { scene_.reset(); }

  static void loadTracks(Machine& m, bool deck2 = true) { scene_->load(m.engine, deck2); }

  // About 3 s of the scene.
  void perform() {
    loadTracks(a);
    a.call();
    CarryScene::start(a.engine);
    a.call(1400);
  }

  Blob takeCarry(Machine& m) {
    m.outputs.wantCarry();
    m.call();
    return m.outputs.takeCarry();
  }

  // A machine ready to take a carry over: the same tracks and controls, held.
  std::unique_ptr<Machine> receiver(bool deck2 = true) {
    auto m = std::make_unique<Machine>();
    loadTracks(*m, deck2);
    m->outputs.hold();
    return m;
  }

  // Starts with the carried block's first frame due in a moment: nothing to catch up.
  static long long startNow(Machine& m, const Blob& blob, double shift = 0) {
    const auto first = static_cast<unsigned long long>(read<int64_t>(blob, 24) * 240);
    return m.outputs.startFrom(blob.data(), blob.size(), shift, first, monotonicMicros() + kMoment, 48000, 0);
  }
  static constexpr double kMoment = 5000;  // µs

  // Renders `a` until it holds everything `b` rendered, then compares both buses frame by frame.
  void expectSameFrames(Machine& b, long long from, long long to) {
    for (int i = 0; i < 40000 && a.ahead().rendered() < to; ++i) a.call();
    ASSERT_GE(a.ahead().rendered(), to);
    long long differing = 0;
    for (int bus : {0, 1}) {
      for (long long f = from; f < to; ++f) {
        float al = 0, ar = 0, bl = 0, br = 0;
        ASSERT_TRUE(a.outputs.bus(bus).frame(f, al, ar)) << f;
        ASSERT_TRUE(b.outputs.bus(bus).frame(f, bl, br)) << f;
        if (al != bl || ar != br) ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << "of " << 2 * (to - from) << " frames from " << from;
  }

  static inline std::unique_ptr<CarryScene> scene_;
  Machine a;
};

TEST_F(Carry, TheTakingOverEngineRendersTheSameFramesFromTheCarriedBlock) {
  perform();
  const Blob blob = takeCarry(a);
  ASSERT_GE(blob.size(), kTailsAt + 8 * 16);
  EXPECT_EQ(read<uint32_t>(blob, 8), sizeof(State));
  const long long block = read<int64_t>(blob, 24);
  EXPECT_EQ(read<uint32_t>(blob, 32), a.ahead().generation());
  // What the carried state must be carrying for this to show anything.
  {
    State carried;
    std::memcpy(static_cast<void*>(&carried), blob.data() + kStateAt, sizeof carried);
    ASSERT_TRUE(carried.voices[0].streamOn) << "deck 0 key-locked";
    ASSERT_TRUE(carried.voices[1].loopActive());
    ASSERT_TRUE(carried.fx.units[6].active && carried.fx.units[6].beatPressHeld);
    ASSERT_GT(tailsOf(blob)[1].count, 0) << "deck 1's echo rings";
  }

  auto b = receiver();
  b->call(5);
  EXPECT_EQ(b->device.captured(1), std::vector<float>(b->device.captured(1).size(), 0.0f)) << "held: silence";
  EXPECT_EQ(b->ahead().rendered(), 0);

  // The stream's frame one second past the carried block is due at `time` on the device's clock.
  const unsigned long long frame = static_cast<unsigned long long>(block * 240 + 48000);
  const double time = b->device.now() + 100000;
  const long long r = b->outputs.startFrom(blob.data(), blob.size(), 0, frame, time, 48000, time - monotonicMicros());
  ASSERT_GE(r, static_cast<long long>(frame)) << "caught up to the frame due, and as far as catching up took";
  EXPECT_FALSE(b->outputs.held());
  EXPECT_EQ(b->ahead().rendered(), r);
  EXPECT_EQ(b->ahead().generation(), read<uint32_t>(blob, 32) + (1u << 20));
  expectSameFrames(*b, block * 240, r);

  // Its master goes on from r, heard when the stream would hear it.
  b->call();
  EXPECT_EQ(b->outputs.liveFrame(), r + kCallback);
  long long f0 = 0;
  double t0 = 0, rate = 0;
  ASSERT_TRUE(b->outputs.timeline().get(f0, t0, rate));
  EXPECT_NEAR(t0 + static_cast<double>(r - f0) * 1e6 / rate, time + static_cast<double>(r - frame) * 1e6 / 48000, 1);
  b->call(900);
  expectSameFrames(*b, r, b->ahead().rendered());

  // Without deck 1's tail the echo would start from silence: the tail is what made them equal.
  Blob cut(blob.begin(), blob.begin() + static_cast<long>(tailsOf(blob)[1].at + 16));
  write<int64_t>(cut, cut.size() - 8, 0);
  cut.insert(cut.end(), blob.begin() + static_cast<long>(tailsOf(blob)[2].at), blob.end());
  auto c = receiver();
  ASSERT_EQ(startNow(*c, cut), block * 240);
  c->ahead().renderTo((block + 200) * 240);
  long long differing = 0;
  for (long long f = block * 240; f < (block + 200) * 240; ++f) {
    float al = 0, ar = 0, cl = 0, cr = 0;
    ASSERT_TRUE(a.outputs.bus(0).frame(f, al, ar));
    ASSERT_TRUE(c->outputs.bus(0).frame(f, cl, cr));
    if (al != cl) ++differing;
  }
  EXPECT_GT(differing, 10000);
}

TEST_F(Carry, IsReadyOnlyAfterARequestAndTheMastersNextCallback) {
  perform();
  EXPECT_TRUE(a.outputs.takeCarry().empty()) << "nothing asked for";
  a.outputs.wantCarry();
  EXPECT_TRUE(a.outputs.takeCarry().empty()) << "no callback since";
  a.call();
  const Blob blob = a.outputs.takeCarry();
  EXPECT_GE(blob.size(), kCarryHeaderBytes + sizeof(State) + 8 * 16);
  EXPECT_EQ(read<int64_t>(blob, 24), (a.outputs.liveFrame() - kCallback + 239) / 240);
  EXPECT_TRUE(a.outputs.takeCarry().empty()) << "taken once";

  // Taken too late, the echo lines have moved on past what the tails need.
  a.outputs.wantCarry();
  a.call();
  a.call(static_cast<int>(4 * 48000 / kCallback));
  EXPECT_TRUE(a.outputs.takeCarry().empty());

  // Through the flat functions: a copy to free, or null.
  void* copy = &copy;
  EXPECT_EQ(solvane_outputs_take_carry(&a.outputs, &copy), 0);
  EXPECT_EQ(copy, nullptr);
  solvane_outputs_want_carry(&a.outputs);
  a.call();
  const long long size = solvane_outputs_take_carry(&a.outputs, &copy);
  ASSERT_GT(size, 0);
  EXPECT_EQ(std::memcmp(copy, "SCAR", 4), 0);
  solvane_carry_free(copy);
  solvane_carry_free(nullptr);
  // A receiver has no render stage: nothing to carry, nothing to hold.
  Outputs receiver{nullptr, nullptr};
  receiver.wantCarry();
  receiver.hold();
  EXPECT_FALSE(receiver.held());
  EXPECT_TRUE(receiver.takeCarry().empty());
}

TEST_F(Carry, AnEchoThatDiedAwaySendsAnEmptyTail) {
  loadTracks(a);
  a.engine.setMix(1, 1, 1);
  a.engine.setMix(17, 1, 1);
  a.engine.setMix(19, 1, 0);  // the least feedback: the echo dies away in a few seconds
  a.call();
  a.engine.command(1, 1, 0, 1, 0);
  a.call(500);
  a.engine.setMix(1, 1, 0);  // the channel falls silent, its echo rings on
  a.call(50);
  const Tail ringing = tailsOf(takeCarry(a))[1];
  EXPECT_GT(ringing.count, 0);
  a.call(static_cast<int>(6 * 48000 / kCallback));
  const Blob later = takeCarry(a);
  const Tail quiet = tailsOf(later)[1];
  EXPECT_EQ(quiet.count, 0);
  State carried;
  std::memcpy(static_cast<void*>(&carried), later.data() + kStateAt, sizeof carried);
  const Echo& e = carried.echoes[1];
  EXPECT_EQ(quiet.start,
            std::max<int64_t>(e.write - (std::llround(std::ceil(std::max(e.delay, e.previous))) + 64), e.start))
      << "the start is kept";
  for (int line : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(tailsOf(later)[static_cast<size_t>(line)].count, 0) << line;
}

// Every refusal returns -1 and leaves the taking-over engine held and as it was; the blob as
// sent still starts it afterwards.
TEST_F(Carry, RefusalsLeaveTheEngineHeldAndUntouched) {
  perform();
  const Blob blob = takeCarry(a);
  ASSERT_FALSE(blob.empty());
  const long long block = read<int64_t>(blob, 24);
  const std::vector<Tail> tails = tailsOf(blob);
  ASSERT_GT(tails[1].count, 0);
  const auto first = static_cast<unsigned long long>(block * 240);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // Nothing of the carried state may show: B's deck 0 stopped at 0, nothing rendered.
  auto untouched = [](Machine& m, bool held) {
    EXPECT_EQ(m.outputs.held(), held);
    EXPECT_FALSE(m.state().voices[0].playing) << "the carried state was installed";
    EXPECT_EQ(m.state().voices[0].position, 0);
    EXPECT_EQ(m.ahead().rendered(), 0);
  };
  {
    SCOPED_TRACE("not held");
    Machine free;
    loadTracks(free);
    EXPECT_EQ(startNow(free, blob), -1);
    untouched(free, false);
  }
  {
    SCOPED_TRACE("deck 2 empty here, loaded on the sender");
    auto b = receiver(false);
    EXPECT_EQ(startNow(*b, blob), -1);
    untouched(*b, true);
  }

  struct Case {
    const char* name;
    std::function<void(Blob&)> change;
    double shift = 0, rate = 48000, lead = 0, time = 0;  // time relative to a moment from now
    unsigned long long frame = 0;                        // 0: the carried block's first frame
  };
  auto at = [](const std::function<const void*(const State&)>& member) { return fieldAt(member); };
  const std::vector<Case> cases = {
      {"magic", [](Blob& b) { b[0] = 'X'; }},
      {"version", [](Blob& b) { write<uint32_t>(b, 4, 12); }},
      {"state size", [](Blob& b) { write<uint32_t>(b, 8, sizeof(State) + 8); }},
      {"rate", [](Blob& b) { write<uint32_t>(b, 12, 44100); }},
      {"line length", [](Blob& b) { write<int64_t>(b, 16, 12 * 48000 - 1); }},
      {"block beyond 2^40", [](Blob& b) { write<int64_t>(b, 24, (1LL << 40) + 1); }},
      {"negative block", [](Blob& b) { write<int64_t>(b, 24, -1); }},
      {"deck 1's track rate", [](Blob& b) { write<int32_t>(b, 40, 44100); }},
      {"track flag 2", [&](Blob& b) { write<uintptr_t>(b, at([](const State& s) { return &s.voices[0].track; }), 2); }},
      {"position NaN", [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[0].position; }), nan); }},
      {"position beyond 2^50",
       [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[1].position; }), 0x1p51); }},
      {"a flag's byte 2", [&](Blob& b) { b[at([](const State& s) { return &s.voices[0].playing; })] = 2; }},
      {"held hot cue 8",
       [&](Blob& b) { write<int32_t>(b, at([](const State& s) { return &s.voices[0].heldHotCue; }), 8); }},
      {"hand ring head 64",
       [&](Blob& b) { write<int32_t>(b, at([](const State& s) { return &s.voices[0].handHead; }), 64); }},
      {"stretch ring index",
       [&](Blob& b) { write<int32_t>(b, at([](const State& s) { return &s.voices[0].shift.writeIndex; }), 2048); }},
      {"stretch sample infinite",
       [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[0].shift.out[1][7]; }), INFINITY); }},
      {"echo delay beyond the line",
       [&](Blob& b) { write(b, at([](const State& s) { return &s.echoes[1].delay; }), 12.0 * 48000 + 1); }},
      {"fader gain 2", [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[1].strip.fader; }), 2.0f); }},
      {"unstable filter",
       [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[0].strip.filter.a2; }), 1.5); }},
      {"key shift 13", [&](Blob& b) { write(b, at([](const State& s) { return &s.inputs.key[0]; }), 13.0f); }},
      {"copy on deck 9", [&](Blob& b) { write<int32_t>(b, at([](const State& s) { return &s.copies[0].deck; }), 9); }},
      {"unit clock deck 4",
       [&](Blob& b) { write<int32_t>(b, at([](const State& s) { return &s.fx.units[6].clockDeck; }), 4); }},
      {"unit period frames 0",
       [&](Blob& b) { write(b, at([](const State& s) { return &s.fx.units[6].periodFrames; }), 0.0); }},
      {"modulation write index",
       [&](Blob& b) { write<int32_t>(b, at([](const State& s) { return &s.fx.main.modWrite; }), 512); }},
      {"tail past the blob", [](Blob& b) { b.pop_back(); }},
      {"a byte after the tails", [](Blob& b) { b.push_back(0); }},
      {"tail as long as the line", [&](Blob& b) { write<int64_t>(b, tails[0].at + 8, 12 * 48000); }},
      {"tail count negative", [&](Blob& b) { write<int64_t>(b, tails[0].at + 8, -1); }},
      {"tail start negative", [&](Blob& b) { write<int64_t>(b, tails[0].at, -1); }},
      {"tail not ending at its echo", [&](Blob& b) { write<int64_t>(b, tails[1].at, tails[1].start + 1); }},
      {"tail sample beyond 1", [&](Blob& b) { write(b, tails[1].at + 16, 1.5f); }},
      {"header only", [](Blob& b) { b.resize(kCarryHeaderBytes); }},
      {"short of a header", [](Blob& b) { b.resize(kCarryHeaderBytes - 1); }},
      {"rate 0", [](Blob&) {}, 0, 0},
      {"rate NaN", [](Blob&) {}, 0, nan},
      {"shift infinite", [](Blob&) {}, inf},
      {"lead NaN", [](Blob&) {}, 0, 48000, nan},
      {"time NaN", [](Blob&) {}, 0, 48000, 0, nan},
      {"frame beyond 0xF00000000000", [](Blob&) {}, 0, 48000, 0, 0, 0xF00000000001ULL},
      {"61 s to catch up", [](Blob&) {}, 0, 48000, 0, 0, first + 61 * 48000},
  };
  // One held engine takes every refusal in turn, then the blob as sent.
  auto b = receiver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blob changed = blob;
    c.change(changed);
    const long long r = b->outputs.startFrom(changed.data(), changed.size(), c.shift, c.frame ? c.frame : first,
                                             monotonicMicros() + kMoment + c.time, c.rate, c.lead);
    EXPECT_EQ(r, -1);
    untouched(*b, true);
  }
  // The flat function refuses what it cannot pass on.
  const double soon = monotonicMicros() + kMoment;
  EXPECT_EQ(solvane_outputs_start_from(&b->outputs, nullptr, 100, 0, first, soon, 48000, 0), -1);
  EXPECT_EQ(solvane_outputs_start_from(&b->outputs, blob.data(), 0, 0, first, soon, 48000, 0), -1);
  untouched(*b, true);
  EXPECT_EQ(solvane_outputs_start_from(&b->outputs, blob.data(), static_cast<long long>(blob.size()), 0, first, soon,
                                       48000, 0),
            block * 240);
  EXPECT_TRUE(b->state().voices[0].playing);
  EXPECT_FALSE(b->outputs.held());
}

// Values at the ends of their ranges are taken over, and rendering from them stays within the
// tracks and rings: a second renders, every sample finite.
TEST_F(Carry, ExtremesWithinTheRangesRenderCleanly) {
  perform();
  const Blob blob = takeCarry(a);
  ASSERT_FALSE(blob.empty());
  const long long block = read<int64_t>(blob, 24);
  auto at = [](const std::function<const void*(const State&)>& member) { return fieldAt(member); };
  const struct {
    const char* name;
    std::function<void(Blob&)> change;
  } cases[] = {
      {"far past the track's end", [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[1].position; }), 0x1p50); }},
      {"a hand point far away",
       [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[0].handPoints[0].position; }), -0x1p50); }},
      {"a loop far away", [&](Blob& b) {
         write(b, at([](const State& s) { return &s.voices[1].loopStart; }), -0x1p50);
         write(b, at([](const State& s) { return &s.voices[1].loopEnd; }), 0x1p50);
       }},
      {"the fastest speed", [&](Blob& b) { write(b, at([](const State& s) { return &s.voices[0].speed; }), 0x1p20); }},
      {"a stretch counter at its end",
       [&](Blob& b) { write<int64_t>(b, at([](const State& s) { return &s.voices[0].shift.outputCount; }), 1LL << 50); }},
      {"the longest echo", [&](Blob& b) { write(b, at([](const State& s) { return &s.echoes[1].delay; }), 12.0 * 48000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = receiver();
    Blob changed = blob;
    c.change(changed);
    ASSERT_EQ(startNow(*b, changed), block * 240);
    b->ahead().renderTo((block + 200) * 240);
    for (long long f = block * 240; f < (block + 200) * 240; ++f) {
      float left = 0, right = 0;
      ASSERT_TRUE(b->outputs.bus(0).frame(f, left, right));
      ASSERT_TRUE(std::isfinite(left) && std::isfinite(right)) << f;
    }
  }
}

// A copy slot borrows its stem again from this engine's track on the partner deck, or is left
// empty when that track has no such stem.
TEST_F(Carry, ABorrowedStemIsBorrowedAgainOrLeftOut) {
  Track* parent = makeTrack(48000 * 30, [](long long i) { return 0.3 * std::sin(static_cast<double>(i) * 0.02); });
  Track* stem = makeTrack(48000 * 30, [](long long i) { return (i / 3000) % 2 == 0 ? 0.2 : -0.2; });
  Track* plain = makeTrack(48000 * 30, [](long long) { return 0.1; });
  ASSERT_TRUE(parent->expectStems(1));
  ASSERT_TRUE(parent->attachStem(0, stem));
  auto setUp = [&](Machine& m, Track* deck0) {
    m.engine.load(0, deck0);
    m.engine.load(1, scene_->clicks);
    m.engine.setMix(1, 0, 1);
    m.engine.setMix(1, 1, 1);
  };
  setUp(a, parent);
  a.call();
  a.engine.command(0, 1, 0, 1, 0);
  a.engine.command(1, 1, 0, 1, 0);
  a.engine.command(1, 10, 0, 0, 0);  // deck 1 borrows deck 0's stem 0
  a.call(600);
  const Blob blob = takeCarry(a);
  ASSERT_EQ(a.state().copies[0].track, stem);

  {
    Machine b;
    setUp(b, parent);
    b.outputs.hold();
    const long long block = read<int64_t>(blob, 24);
    ASSERT_EQ(startNow(b, blob), block * 240);
    EXPECT_EQ(b.state().copies[0].track, stem);
    EXPECT_EQ(b.state().copies[0].deck, 1);
    b.ahead().renderTo((block + 200) * 240);
    expectSameFrames(b, block * 240, (block + 200) * 240);
  }
  {
    Machine b;
    setUp(b, plain);
    b.outputs.hold();
    ASSERT_GE(startNow(b, blob), 0);
    EXPECT_EQ(b.state().copies[0].track, nullptr);
    EXPECT_EQ(b.state().copies[0].idle, Copy{}.idle) << "reset to an empty slot";
  }
  for (Track* t : {parent, stem, plain}) t->release();
}

// The shift moves the press clock and the hand's times onto the taking-over machine's clock.
TEST_F(Carry, ShiftMovesTheClockTimes) {
  perform();
  a.engine.command(1, 4, 0, 1, 0);  // a hand on deck 1's platter
  a.engine.command(1, 3, 0, 0.01f, 0);
  a.call(10);
  const Blob blob = takeCarry(a);
  State sent;
  std::memcpy(static_cast<void*>(&sent), blob.data() + kStateAt, sizeof sent);
  ASSERT_TRUE(sent.voices[1].hand);
  auto b = receiver();
  const double shift = 1e9;
  ASSERT_EQ(startNow(*b, blob, shift), read<int64_t>(blob, 24) * 240);
  const State& got = b->state();
  EXPECT_EQ(got.press.base(), sent.press.base() + shift);
  const Voice& v = got.voices[1];
  const Voice& s = sent.voices[1];
  EXPECT_EQ(v.lastEvent, s.lastEvent + shift);
  EXPECT_EQ(v.lastPoint.time, s.lastPoint.time + shift);
  EXPECT_EQ(v.segmentStart.time, s.segmentStart.time + shift);
  EXPECT_EQ(v.releaseAt, s.releaseAt + shift);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(v.handPoints[k].time, s.handPoints[k].time + shift);
  EXPECT_EQ(v.position, s.position) << "positions stay";
  EXPECT_EQ(v.track, scene_->clicks) << "this engine's own track";
}

}  // namespace
}  // namespace solvane::testing
