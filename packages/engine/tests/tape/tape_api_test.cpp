// The flat functions of tapes and of the control log under the JNI adapters.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio_thread_for_tests.h"
#include "core/controls.h"
#include "fixture_files.h"
#include "jni/engine_api.h"
#include "jni/engine_host.h"
#include "jni/tape_api.h"
#include "output/virtual_device.h"
#include "tape/tape.h"
#include "tape/tape_info.h"

namespace solvane::testing {
namespace {

// Lets std::unique_ptr free a tape through the flat destroy function, so each test's tape is
// released on every way out, including a failed ASSERT that returns early.
struct TapeDeleter {
  void operator()(Tape* t) const { solvane_tape_destroy(t); }
};
using TapeHandle = std::unique_ptr<Tape, TapeDeleter>;

// The kept fixture tape, through the flat function the JNI layer calls.
TapeHandle fixtureTape() {
  // The four kept fixture arrays written by the format tests: the header values, the start
  // snapshot, the operations and the loads.
  const std::vector<double> info = readFixture("info"), start = readFixture("start"), ops = readFixture("ops"),
                            loads = readFixture("loads");
  // infoFromValues reads a fixed array of kInfoValues doubles, so the header fixture is copied out
  // of its vector into one.
  double header[kInfoValues];
  std::copy(info.begin(), info.end(), header);
  const TapeInfo fields = infoFromValues(header);
  return TapeHandle(solvane_tape_create_loads(&fields, start.data(), static_cast<int64_t>(start.size()), ops.data(),
                                              static_cast<int64_t>(ops.size()), loads.data(),
                                              static_cast<int64_t>(loads.size())));
}

// Each array getter returns the array's full length whatever room it is given, and copies only up
// to that room; a null buffer only asks for the length.
TEST(TapeApi, ArraysComeOutWithTheirLengthAndUpToTheRoomGiven) {
  const TapeHandle t = fixtureTape();
  ASSERT_NE(t, nullptr);
  using Getter = int64_t (*)(const Tape*, double*, int64_t);
  const struct {
    const char* name;
    Getter get;
    std::vector<double> kept;
  } arrays[] = {
      {"start", solvane_tape_start, readFixture("start")},
      {"ops", solvane_tape_ops, readFixture("ops")},
      {"loads", solvane_tape_loads, readFixture("loads")},
  };
  for (const auto& a : arrays) {
    const auto length = static_cast<int64_t>(a.kept.size());
    EXPECT_EQ(a.get(t.get(), nullptr, 100), length) << a.name;
    // Two -9 sentinels past the end show that a getter given more room than it needs writes
    // nothing beyond its array.
    std::vector<double> all(a.kept.size() + 2, -9);
    EXPECT_EQ(a.get(t.get(), all.data(), length + 2), length) << a.name;
    EXPECT_TRUE(std::equal(a.kept.begin(), a.kept.end(), all.begin())) << a.name;
    EXPECT_EQ(all[a.kept.size()], -9) << a.name << ": nothing past the array";
    std::vector<double> some(3, -9);
    // With room for 2 only the first two values are written and the third slot keeps its -9, so
    // each fixture array must hold at least two values.
    EXPECT_EQ(a.get(t.get(), some.data(), 2), length) << a.name;
    EXPECT_EQ(some, (std::vector<double>{a.kept[0], a.kept[1], -9})) << a.name;
    EXPECT_EQ(a.get(t.get(), some.data(), 0), length) << a.name;
  }
  TapeInfo info;
  // get_info returns the stems mask and also stores it in the info's stems field; all four deck
  // bits are set for the fixture tape.
  EXPECT_EQ(solvane_tape_get_info(t.get(), &info), 0b1111);
  EXPECT_EQ(info.stems, 0b1111);
  EXPECT_EQ(info.length, 960000);
}

// The level buffer takes two floats per point, so 2 × 4097 floats leave room for one point past
// the largest count accepted.
TEST(TapeApi, LevelsTakeOneTo4096Points) {
  const TapeHandle t = fixtureTape();
  ASSERT_NE(t, nullptr);
  std::vector<float> out(2 * 4097);
  EXPECT_FALSE(solvane_tape_levels(t.get(), 0, out.data()));
  EXPECT_FALSE(solvane_tape_levels(t.get(), 4097, out.data()));
  EXPECT_FALSE(solvane_tape_levels(t.get(), 4, nullptr));
  EXPECT_TRUE(solvane_tape_levels(t.get(), 1, out.data()));
  EXPECT_TRUE(solvane_tape_levels(t.get(), 4096, out.data()));
}

TEST(TapeApi, CreateRefusesWhatTheArraysCannotMake) {
  const std::vector<double> start = readFixture("start");
  TapeInfo info;
  info.rate = 48000;
  info.length = 100;
  info.toDeck = 1;
  // A null header or a null start array gives no tape, while 2028 start values with no operations
  // build a tape whose operation array is empty.
  EXPECT_EQ(solvane_tape_create(nullptr, start.data(), 2028, nullptr, 0), nullptr);
  EXPECT_EQ(solvane_tape_create(&info, nullptr, 2028, nullptr, 0), nullptr);
  const TapeHandle plain(solvane_tape_create(&info, start.data(), 2028, nullptr, 0));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(solvane_tape_ops(plain.get(), nullptr, 0), 0);
  // Destroying a null tape has to be harmless, since the deleter and JNI callers may pass one.
  solvane_tape_destroy(nullptr);
}

TEST(EngineLogApi, HeardControlsAndTakenControls) {
  VirtualDevice device{{{48000, 2}}};
  EngineHost host(&device, nullptr);
  solvane_engine_mix(&host, kFader, 3, 0.25f);
  Mixer& m = mixerOf(host.engine);
  // The fader move only reaches the heard controls once the mixer has applied its inputs and
  // published the resulting state.
  m.applyInputs(1e7);
  m.publish(m.state());
  std::vector<float> values(200, -5);
  // heard_controls always returns kControls, the full count of 139, and writes at most that many
  // values however much room it is given.
  EXPECT_EQ(solvane_engine_heard_controls(&host, values.data(), 200), kControls);
  EXPECT_EQ(values[controlIndex(kFader, 3)], 0.25f);
  EXPECT_EQ(values[controlIndex(kMaster, 0)], 1);
  EXPECT_EQ(values[138], 1);  // beat effect switch of deck 3
  EXPECT_EQ(values[139], -5) << "only the 139 controls are written";
  std::vector<float> five(6, -5);
  // Room for 5 writes exactly five values; the sixth keeps its sentinel.
  EXPECT_EQ(solvane_engine_heard_controls(&host, five.data(), 5), kControls);
  EXPECT_EQ(five[5], -5);
  EXPECT_EQ(solvane_engine_heard_controls(&host, nullptr, 0), kControls);

  // Every control tried reads 0 taken, including the out-of-range -1 and 139 on either side of the
  // valid 0 to 138.
  for (int control : {-1, 0, 138, 139}) EXPECT_EQ(solvane_engine_tape_taken(&host, control), 0) << control;
}

}  // namespace
}  // namespace solvane::testing
