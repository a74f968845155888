// The command queue and the hand-over of tracks to decks.
#include <limits>

#include "core/controls.h"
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

// The boundary the control log reads: what one application of inputs took, in order.
TEST_F(EngineQueue, AppliedInputsListWhatWasTaken) {
  Track* t = loaded(0);
  render(480);
  Track* other = track(100);
  engine->command(0, 1, 0, 1, 0);
  engine->load(1, other);
  engine->command(0, 6, 2, 250, 0);
  engine->setMix(kFader, 2, 0.5f);
  engine->setMix(kCrossfader, 0, -0.25f);
  engine->setMix(kFader, 2, 0.6f);  // set twice before the block: one change
  block();
  const InputsApplied& a = mixer().applied();
  EXPECT_EQ(a.frame, 480);
  ASSERT_EQ(a.commandCount, 3);
  EXPECT_EQ(a.commands[0].cmd.code, CommandCode::kPlay);
  EXPECT_EQ(a.commands[0].trackId, t->id());
  EXPECT_EQ(a.commands[1].cmd.code, CommandCode::kLoad);
  EXPECT_EQ(a.commands[1].cmd.deck, 1);
  EXPECT_EQ(a.commands[1].trackId, other->id()) << "the track the load left on the deck";
  EXPECT_EQ(a.commands[2].cmd.code, CommandCode::kSetHotCue);
  EXPECT_EQ(a.loadCount, 0) << "deck 1's load came with its command";
  ASSERT_EQ(a.controlCount, 2);
  EXPECT_EQ(a.controls[0].id, controlIndex(kFader, 2));  // in id order
  EXPECT_EQ(a.controls[0].value, 0.6f);
  EXPECT_EQ(a.controls[1].id, controlIndex(kCrossfader, 0));
  EXPECT_EQ(a.controls[1].value, -0.25f);

  // A load whose command was lost to a full queue is taken without it.
  for (int i = 0; i < 1024; ++i) engine->command(2, 0, 0, 0, 0);
  engine->load(3, other);
  block();
  EXPECT_EQ(mixer().applied().commandCount, 1024);
  ASSERT_EQ(mixer().applied().loadCount, 1);
  EXPECT_EQ(mixer().applied().loads[0].deck, 3);
  EXPECT_EQ(mixer().applied().loads[0].trackId, other->id());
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
