/*
 * Exercises the reference-counted Track buffer: creation with its grid and capacity rules, filling
 * by copy through append or by writing at writeCursor and then calling commit, grid updates, and
 * stems declared by a slot mask and then attached as other tracks. Each created track starts with
 * one reference. Owned gives that reference up at scope end, while the tests that watch counts
 * fall to zero release by hand.
 */
#include "core/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace solvane {
namespace {

// Releases the JVM's reference at the end of a test.
struct Owned {
  Track* t;
  explicit Owned(Track* track) : t(track) {}
  ~Owned() {
    if (t) t->release();
  }
  Track* operator->() const { return t; }
};

TEST(Track, CreationStoresGridAndClampsCapacity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Capacity is the requested frame count raised to at least one. A NaN, infinite or negative bpm
  // is stored as zero, meaning no grid, and an infinite first beat also becomes zero.
  struct Case {
    long long frames;
    double bpm, firstBeat;
    long long capacity;
    double storedBpm, storedFirstBeat;
  } cases[] = {
      {0, 0, 0, 1, 0, 0},          // an empty request still holds one frame
      {-5, 120, 10, 1, 120, 10},   //
      {100, nan, -250, 100, 0, -250},  // a bad bpm means no grid; a negative first beat is kept
      {100, inf, inf, 100, 0, 0},
      {100, -3, 0, 100, 0, 0},
  };
  for (const auto& c : cases) {
    Owned t(Track::create(c.frames, 44100, c.bpm, c.firstBeat));
    ASSERT_NE(t.t, nullptr);
    EXPECT_EQ(t->capacity(), c.capacity);
    EXPECT_EQ(t->bpm(), c.storedBpm);
    EXPECT_EQ(t->firstBeatMs(), c.storedFirstBeat);
    EXPECT_EQ(t->filled(), 0);
    EXPECT_EQ(t->references(), 1);
  }
}

// A rate of zero or below, or a frame count too large to allocate, makes create return null.
TEST(Track, RefusesBadRateAndUnallocatableSize) {
  EXPECT_EQ(Track::create(10, 0, 120, 0), nullptr);
  EXPECT_EQ(Track::create(10, -44100, 120, 0), nullptr);
  EXPECT_EQ(Track::create(std::numeric_limits<long long>::max(), 44100, 120, 0), nullptr);
}

TEST(Track, IdsAreUniqueAndGrow) {
  Owned a(Track::create(1, 48000, 0, 0));
  Owned b(Track::create(1, 48000, 0, 0));
  EXPECT_GT(a->id(), 0);
  EXPECT_GT(b->id(), a->id());
}

TEST(Track, AppendStopsAtCapacity) {
  Owned t(Track::create(4, 48000, 0, 0));
  std::vector<int16_t> pcm(20);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i + 1);
  // Twenty samples are ten stereo frames, but a capacity of four takes only frames one to four. So
  // append returns 4 and samples 1 to 8 are stored, and later calls on the full track take
  // nothing.
  EXPECT_EQ(t->append(pcm.data(), 10), 4);
  EXPECT_EQ(t->filled(), 4);
  EXPECT_EQ(t->append(pcm.data(), 10), 0);
  EXPECT_EQ(t->append(nullptr, 1), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t->samples()[i], i + 1);
}

TEST(Track, CommitPublishesDirectWritesWithinRoom) {
  Owned t(Track::create(3, 48000, 0, 0));
  t->writeCursor()[0] = 7;
  // commit counts frames written through writeCursor as filled: 1 of 3 leaves room 2.
  t->commit(1);
  EXPECT_EQ(t->filled(), 1);
  EXPECT_EQ(t->room(), 2);
  // A count beyond the room is cut to it, and a negative count changes nothing.
  t->commit(50);
  EXPECT_EQ(t->filled(), 3);
  t->commit(-2);
  EXPECT_EQ(t->filled(), 3);
}

TEST(Track, SetGridIgnoresInvalidValues) {
  Owned t(Track::create(1, 48000, 100, 5));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A zero or NaN bpm, or a NaN first beat, leaves the whole grid as it was, even when the other
  // half of the call is valid.
  t->setGrid(0, 1);
  t->setGrid(nan, 1);
  t->setGrid(120, nan);
  EXPECT_EQ(t->bpm(), 100);
  EXPECT_EQ(t->firstBeatMs(), 5);
  t->setGrid(128, -40);
  EXPECT_EQ(t->bpm(), 128);
  EXPECT_EQ(t->firstBeatMs(), -40);
}

TEST(Track, StemsAreDeclaredOnceAndAttachedOncePerSlot) {
  Owned t(Track::create(10, 48000, 0, 0));
  Owned s1(Track::create(10, 44100, 0, 0));
  Owned s2(Track::create(10, 44100, 0, 0));
  // A zero mask is refused. The first nonzero mask is accepted and any later one is refused, so
  // mask 3 fixes slots 0 and 1.
  EXPECT_FALSE(t->expectStems(0x100));
  EXPECT_TRUE(t->expectStems(3));
  EXPECT_FALSE(t->expectStems(4));
  EXPECT_EQ(t->expectedStems(), 3u);

  EXPECT_FALSE(t->attachStem(2, s1.t));       // slot not declared
  EXPECT_FALSE(t->attachStem(8, s1.t));       // outside 0..7
  EXPECT_FALSE(t->attachStem(0, nullptr));
  EXPECT_FALSE(t->attachStem(0, t.t));        // not itself
  EXPECT_TRUE(t->attachStem(0, s1.t));
  // A successful attach takes a reference on the stem, so s1 counts 2. The refused second attach
  // to slot 0 leaves s2 at 1.
  EXPECT_EQ(s1->references(), 2);
  EXPECT_FALSE(t->attachStem(0, s2.t));
  EXPECT_EQ(s2->references(), 1);
  EXPECT_EQ(t->stem(0), s1.t);
  EXPECT_EQ(t->stem(1), nullptr);
  EXPECT_EQ(t->stem(-1), nullptr);
}

TEST(Track, StemsReadyOnlyWhenEveryExpectedStemIsFinished) {
  Owned t(Track::create(10, 48000, 0, 0));
  // With nothing expected the ready mask is 0. In these steps it stays 0 until every declared slot
  // holds a finished stem, and then it equals the expected mask.
  EXPECT_EQ(t->stemsReady(), 0u);
  ASSERT_TRUE(t->expectStems(0b101));
  Owned a(Track::create(10, 48000, 0, 0));
  Owned b(Track::create(10, 48000, 0, 0));
  ASSERT_TRUE(t->attachStem(0, a.t));
  EXPECT_EQ(t->stemsReady(), 0u);
  ASSERT_TRUE(t->attachStem(2, b.t));
  a->finish();
  EXPECT_EQ(t->stemsReady(), 0u);  // b not finished
  b->finish();
  EXPECT_EQ(t->stemsReady(), 0b101u);
}

TEST(Track, ReleasingTheParentFreesStemsNothingElseHolds) {
  Track* parent = Track::create(10, 48000, 0, 0);
  Track* kept = Track::create(10, 48000, 0, 0);
  Track* dropped = Track::create(10, 48000, 0, 0);
  ASSERT_TRUE(parent->expectStems(3));
  ASSERT_TRUE(parent->attachStem(0, kept));
  ASSERT_TRUE(parent->attachStem(1, dropped));
  dropped->release();  // now only the parent holds it; ASan reports a leak or a double free
  parent->release();
  // Releasing the parent drops the reference it took on each stem. The dropped stem, held by
  // nothing else, goes away, and the kept stem is back to its own single reference.
  EXPECT_EQ(kept->references(), 1);
  kept->release();
}

TEST(Track, ConcurrentAttachesLeaveOneWinner) {
  Owned t(Track::create(10, 48000, 0, 0));
  ASSERT_TRUE(t->expectStems(1));
  std::vector<Track*> stems;
  for (int i = 0; i < 4; ++i) stems.push_back(Track::create(10, 48000, 0, 0));
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  // Four threads race for the one declared slot. Exactly one attach wins, and only the winner's
  // reference count rises.
  for (Track* s : stems) threads.emplace_back([&, s] { wins += t->attachStem(0, s) ? 1 : 0; });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wins.load(), 1);
  int extra = 0;
  for (Track* s : stems) extra += s->references() - 1;
  EXPECT_EQ(extra, 1);
  for (Track* s : stems) s->release();
}

}  // namespace
}  // namespace solvane
