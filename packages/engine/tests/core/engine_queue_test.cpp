// The command queue and the hand-over of tracks to decks.
#include <limits>

#include "engine_fixture.h"

namespace solvane::testing {
namespace {

using EngineQueue = EngineFixture;

TEST_F(EngineQueue, KeepsTheFirst1024CommandsInOrderAndDropsTheRest) {
  loaded(0);
  // Command i sets hot cue slot i % 8 to i ms: after the block each slot holds the last value
  // applied to it, so order and loss both show.
  for (int i = 0; i < 1025; ++i) engine->command(0, 6, i % 8, static_cast<float>(i), 0);
  EXPECT_EQ(engine->droppedCommands(), 1);
  block();
  for (int slot = 0; slot < 8; ++slot) {
    const int last = 1016 + slot;  // the largest i below 1024 with i % 8 == slot
    EXPECT_DOUBLE_EQ(voice(0).hotCues[slot], 48000.0 * last / 1000) << "slot " << slot;
  }
  EXPECT_FALSE(mixer().inputsChanged());
}

TEST_F(EngineQueue, IgnoresBadDecksAndNonFiniteValues) {
  engine->command(4, 1, 0, 1, 0);
  engine->command(-1, 1, 0, 1, 0);
  engine->command(0, 1, 0, std::numeric_limits<float>::quiet_NaN(), 0);
  engine->command(0, 1, 0, std::numeric_limits<float>::infinity(), 0);
  EXPECT_FALSE(mixer().inputsChanged());
}

TEST_F(EngineQueue, SecondLoadBeforeABlockReplacesTheFirst) {
  Track* first = track(100);
  Track* second = track(100);
  engine->load(1, first);
  engine->load(1, second);
  EXPECT_EQ(first->references(), 1);  // only the JVM's again
  block();
  EXPECT_EQ(voice(1).track, second);
  EXPECT_EQ(second->references(), 2);
  EXPECT_TRUE(engine->status(1).loadCurrent);
}

TEST_F(EngineQueue, LoadIsPendingUntilTheAudioSideInstallsIt) {
  Track* t = track(100);
  engine->load(2, t);
  EXPECT_FALSE(engine->status(2).loadCurrent);
  block();
  EXPECT_TRUE(engine->status(2).loadCurrent);
}

// Each deck keeps the stamp of its own load, whatever other decks do with the same track.
TEST_F(EngineQueue, OneTrackLoadedOnTwoDecksIsCurrentOnBoth) {
  Track* a = track(100);
  Track* b = track(100);
  Track* shared = track(100);
  engine->load(0, a);
  engine->load(0, b);
  engine->load(0, shared);
  engine->load(1, shared);
  block();
  EXPECT_EQ(voice(0).track, shared);
  EXPECT_EQ(voice(1).track, shared);
  EXPECT_TRUE(engine->status(0).loadCurrent);
  EXPECT_TRUE(engine->status(1).loadCurrent);
}

TEST_F(EngineQueue, ReplacedTrackIsFreedOnlyByCollect) {
  Track* old = loaded(0);
  mixer().retire(nullptr);  // a null track is accepted and occupies nothing
  Track* fresh = track(100);
  engine->load(0, fresh);
  block();
  EXPECT_EQ(old->references(), 2) << "the engine's reference waits in a retire slot";
  engine->status(0);
  EXPECT_EQ(old->references(), 1);
}

TEST_F(EngineQueue, UnloadEmptiesTheDeck) {
  Track* t = loaded(3);
  engine->load(3, nullptr);
  block();
  EXPECT_EQ(voice(3).track, nullptr);
  const solvane_deck_status s = engine->status(3);
  EXPECT_TRUE(s.loadCurrent);
  EXPECT_EQ(s.speed, 1);
  EXPECT_EQ(t->references(), 1);
}

class FullRetireSlots : public EngineFixture {
 protected:
  // Audio-side role: the engine let go of 16 tracks and no JVM call has collected them yet.
  void fillRetireSlots() {
    for (int i = 0; i < RetireList::kSlots; ++i) {
      Track* t = track(10);
      t->retain();
      ASSERT_TRUE(mixer().retire(t));
    }
    Track* extra = track(10);
    EXPECT_FALSE(mixer().retire(extra));
  }
};

TEST_F(FullRetireSlots, LoadWaitsAtTheHeadOfTheQueueWithCommandsBehindIt) {
  Track* old = loaded(0);
  Track* next = track(48000, 48000);
  engine->load(0, next);
  fillRetireSlots();
  engine->command(0, 1, 0, 1, 0);
  EXPECT_TRUE(mixer().inputsChanged());
  block();
  EXPECT_EQ(voice(0).track, old);
  EXPECT_FALSE(voice(0).playing);
  EXPECT_FALSE(mixer().inputsChanged()) << "nothing can change until a slot frees";

  engine->collect();
  EXPECT_TRUE(mixer().inputsChanged());
  block();
  EXPECT_EQ(voice(0).track, next);
  EXPECT_TRUE(voice(0).playing) << "play applies after the load, on the new track";
}

TEST_F(FullRetireSlots, LoadOnAnEmptyDeckNeedsNoSlot) {
  Track* t = track(100);
  engine->load(1, t);
  fillRetireSlots();
  block();
  EXPECT_EQ(voice(1).track, t);
}

TEST_F(EngineQueue, DestroyingTheEngineDropsEveryReferenceItHolds) {
  Track* playing = loaded(0);
  Track* waiting = track(100);
  engine->load(1, waiting);
  engine.reset();
  EXPECT_EQ(playing->references(), 1);
  EXPECT_EQ(waiting->references(), 1);
}

}  // namespace
}  // namespace solvane::testing
