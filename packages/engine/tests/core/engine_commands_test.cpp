// The command table and the status records, with the test playing the audio thread.
#include "engine_fixture.h"

namespace solvane::testing {
namespace {

using Commands = EngineFixture;

// Pressing cue on a stopped deck takes the current position as the cue point and starts a preview,
// so status reports running; releasing it jumps back to that cue point however far the preview
// went.
TEST_F(Commands, CueOnAStoppedDeckPreviewsAndReturns) {
  loaded(0);
  voice(0).position = 1000;
  engine->command(0, 2, 0, 1, 0);
  block();
  EXPECT_TRUE(voice(0).cueHeld);
  EXPECT_EQ(voice(0).cuePoint, 1000);
  EXPECT_TRUE(engine->status(0).running);
  voice(0).position = 5000;  // the preview played on
  engine->command(0, 2, 0, 0, 0);
  block();
  EXPECT_FALSE(voice(0).cueHeld);
  EXPECT_EQ(voice(0).position, 1000);
}

// With the deck playing, a cue press stops it and moves it to the existing cue point (480) rather
// than starting a held preview.
TEST_F(Commands, CueWhilePlayingStopsAtTheCuePoint) {
  loaded(0);
  voice(0).cuePoint = 480;
  engine->command(0, 1, 0, 1, 0);
  block();
  voice(0).position = 9000;
  engine->command(0, 2, 0, 1, 0);
  block();
  EXPECT_FALSE(voice(0).playing);
  EXPECT_FALSE(voice(0).cueHeld);
  EXPECT_EQ(voice(0).position, 480);
}

TEST_F(Commands, PlayAtTheEndOfAFinishedTrackStartsFromTheCuePoint) {
  Track* t = loaded(1, 1000);
  voice(1).cuePoint = 200;
  // The last filled frame of a 1000-frame track stands for a track that has played to its end, so
  // the play press restarts from the cue point (200).
  voice(1).position = static_cast<double>(t->filled() - 1);
  engine->command(1, 1, 0, 1, 0);
  block();
  EXPECT_TRUE(voice(1).playing);
  EXPECT_EQ(voice(1).position, 200);
  // No frames are rendered between the blocks, so stopping leaves the position where play put it.
  engine->command(1, 1, 0, 0, 0);
  block();
  EXPECT_FALSE(voice(1).playing);
  EXPECT_EQ(voice(1).position, 200);
}

TEST_F(Commands, SeekAndSetHotCueConvertMillisecondsAtTheTrackRate) {
  // A 44.1 kHz track: 1000 ms gives 44100 frames and 500 ms gives 22050, not the 48 kHz engine
  // figures.
  loaded(0, 44100 * 60, 44100);
  struct Case {
    int code, arg;
    float value;
    double position, hotCue3;
  } cases[] = {
      {7, 0, 1000, 44100, -1},     // seek 1 s
      {7, 0, -100, 0, -1},         // a negative seek lands at 0
      {6, 3, 500, 0, 22050},       // set hot cue 3 at 0.5 s
      {6, 3, -5, 0, -1},           // negative clears it
      {6, 9, 500, 0, -1},          // slot outside 0..7 ignored
      {0, 0, 1, 0, -1},            // codes with no effect
      {12, 0, 1, 0, -1},
      {13, 0, 1, 0, -1},
  };
  // Cases run in order on one deck, so each expected position and hot cue 3 value depends on the
  // cases before it: after the negative seek the position stays 0, and after the clear slot 3
  // stays -1.
  for (const Case& c : cases) {
    engine->command(0, c.code, c.arg, c.value, 0);
    block();
    EXPECT_DOUBLE_EQ(voice(0).position, c.position) << "code " << c.code << " value " << c.value;
    EXPECT_DOUBLE_EQ(voice(0).hotCues[3], c.hotCue3) << "code " << c.code << " value " << c.value;
  }
}

TEST_F(Commands, HotCuePreviewWhileStoppedAndClearingAHeldSlot) {
  loaded(0);
  // Both commands go into the queue before one block and are applied in order, so slot 2 (1000 ms
  // = 48000 frames) is set before it is pressed.
  engine->command(0, 6, 2, 1000, 0);
  engine->command(0, 5, 2, 1, 0);
  block();
  EXPECT_EQ(voice(0).position, 48000);
  EXPECT_TRUE(voice(0).hotCueHeld);
  EXPECT_EQ(voice(0).heldHotCue, 2);
  voice(0).position = 60000;
  engine->command(0, 5, 2, 0, 0);
  block();
  EXPECT_FALSE(voice(0).hotCueHeld);
  EXPECT_EQ(voice(0).position, 48000) << "release returns to the hot cue";

  // Clearing the slot being held ends the hold as well as emptying the slot.
  engine->command(0, 5, 2, 1, 0);
  engine->command(0, 6, 2, -5, 0);
  block();
  EXPECT_FALSE(voice(0).hotCueHeld);
  EXPECT_EQ(voice(0).heldHotCue, -1);
  EXPECT_EQ(voice(0).hotCues[2], -1);
}

TEST_F(Commands, HotCueOnAPlayingDeckJumps) {
  loaded(0);
  engine->command(0, 6, 0, 2000, 0);
  engine->command(0, 1, 0, 1, 0);
  block();
  voice(0).position = 500;
  engine->command(0, 5, 0, 1, 0);
  block();
  // A press on a playing deck jumps straight to 2000 ms = 96000 frames without holding.
  EXPECT_EQ(voice(0).position, 96000);
  EXPECT_FALSE(voice(0).hotCueHeld);
}

// The press happened 100 ms before the block boundary was heard: with the output latency of
// 20 ms and the press clock base 40 ms before `now`, press delay = (base + 40000 + 20000 - at) µs.
TEST_F(Commands, HotCueOnAnEmptySlotStoresWhereThePressHappened) {
  // The 20000 µs output latency is one of the terms in the press delay.
  engine->setOutputLatency(20000);
  loaded(0);
  engine->command(0, 1, 0, 1, 0);
  block();
  Voice& v = voice(0);
  // The position and the block end are both set to 100000, so the delay is counted back from the
  // block end.
  v.position = v.blockEnd = 100000;
  v.travelled = 50000;
  const long long at = static_cast<long long>(kNow - 40000 + 40000 + 20000 - 100000);
  engine->command(0, 5, 1, 1, at);
  block();
  EXPECT_DOUBLE_EQ(v.hotCues[1], 100000 - 4800);  // 0.1 s at 48 kHz, rate 1

  // The delay of 4800 frames is capped by the distance travelled: min(4800, 1000) = 1000.
  v.travelled = 1000;  // the deck jumped since: it cannot have travelled further
  engine->command(0, 5, 2, 1, at);
  block();
  EXPECT_DOUBLE_EQ(v.hotCues[2], 100000 - 1000);

  engine->command(0, 5, 3, 1, 0);  // a press without a time
  block();
  EXPECT_DOUBLE_EQ(v.hotCues[3], 100000);
}

TEST_F(Commands, HotCueWithSyncOnSnapsToTheNearestBeat) {
  // 120 bpm at 48 kHz: a beat is 24000 frames, the grid starts at 10 ms = 480 frames.
  Track* t = track(48000 * 60, 48000, 120, 10);
  engine->load(0, t);
  block();
  // The block is needed for sync to take effect before the presses.
  engine->setMix(7, 0, 1);  // sync on, engaged at the next block
  block();
  struct Case {
    double position, stored;
  } cases[] = {{30000, 24480}, {40000, 48480}, {100, 480}};
  // Each press uses a fresh slot, because pressing a set slot moves the deck instead of storing.
  int slot = 0;
  for (const Case& c : cases) {
    voice(0).position = c.position;
    engine->command(0, 5, slot, 1, 0);
    block();
    EXPECT_DOUBLE_EQ(voice(0).hotCues[slot], c.stored) << "from " << c.position;
    ++slot;
  }
}

TEST_F(Commands, EndedIsReportedOnceAndClearedByPlay) {
  loaded(0);
  voice(0).endCount += 1;  // rendering reached the end
  block();
  // The flag is read once: the second status call reports false.
  EXPECT_TRUE(engine->status(0).ended);
  EXPECT_FALSE(engine->status(0).ended);

  voice(0).endCount += 1;
  block();
  // Play is applied before status is read again, so the second end is never reported.
  engine->command(0, 1, 0, 1, 0);
  block();
  EXPECT_FALSE(engine->status(0).ended) << "pressing play clears it";
}

TEST_F(Commands, PausedOutputReportsEveryDeckStill) {
  loaded(0);
  voice(0).speed = 1;
  engine->command(0, 1, 0, 1, 0);
  block();
  EXPECT_TRUE(engine->status(0).running);
  EXPECT_EQ(engine->status(0).speed, 1);
  // Code 18 pauses the output as a whole: status reports the deck still and at speed 0, and
  // resuming reports it running again.
  engine->command(0, 18, 0, 1, 0);
  block();
  EXPECT_TRUE(state().paused);
  solvane_deck_status s = engine->status(0);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.speed, 0);
  EXPECT_EQ(s.speedWithNudge, 0);
  EXPECT_TRUE(voice(0).playing) << "the deck keeps its state";
  engine->command(0, 18, 0, 0, 0);
  block();
  EXPECT_TRUE(engine->status(0).running);
}

TEST_F(Commands, StatusReportsLoopsInMillisecondsAndBeats) {
  loaded(0);  // 120 bpm: a beat is 500 ms
  Voice& v = voice(0);
  v.loopBeats = 128;
  v.loopManual = true;
  v.loopStart = 48000;
  v.loopEnd = 96000;
  v.loopIn = 24000;
  v.savedBeats = 128;
  block();
  // At 48 frames per ms: a start of 48000 gives 1000 ms, a length of 96000 - 48000 gives 1000 ms,
  // and a loop-in of 24000 gives 500 ms.
  const solvane_deck_status s = engine->status(0);
  EXPECT_EQ(s.loopMagnitude, 128);
  EXPECT_TRUE(s.manualLoop);
  EXPECT_DOUBLE_EQ(s.loopStart, 1000);
  EXPECT_DOUBLE_EQ(s.loopLength, 1000);
  EXPECT_DOUBLE_EQ(s.loopIn, 500);
  EXPECT_TRUE(s.hasSavedLoop);
}

TEST_F(Commands, StatusOfAnEmptyOrUnknownDeck) {
  // An in-range deck with no track reports neutral defaults, while out-of-range indices get a
  // zeroed record with loadCurrent false.
  const solvane_deck_status empty = engine->status(0);
  EXPECT_EQ(empty.speed, 1);
  EXPECT_EQ(empty.syncRate, -1);
  EXPECT_EQ(empty.loopIn, -1);
  for (double h : empty.hotCues) EXPECT_EQ(h, -1);
  for (int deck : {-1, 4, 1 << 30}) {
    const solvane_deck_status s = engine->status(deck);
    EXPECT_EQ(s.speed, 0);
    EXPECT_EQ(s.hotCues[0], 0);
    EXPECT_FALSE(s.loadCurrent);
  }
}

TEST_F(Commands, LoadingResetsTheDeckButKeepsSync) {
  loaded(0);
  engine->setMix(7, 0, 1);
  engine->command(0, 6, 0, 100, 0);
  engine->command(0, 1, 0, 1, 0);
  block();
  voice(0).loopBeats = 64;
  Track* next = track(1000);
  // The new load resets transport, hot cues and loop state, but the deck's sync setting carries
  // over.
  engine->load(0, next);
  block();
  const Voice& v = voice(0);
  EXPECT_EQ(v.track, next);
  EXPECT_FALSE(v.playing);
  EXPECT_EQ(v.position, 0);
  EXPECT_EQ(v.hotCues[0], -1);
  EXPECT_EQ(v.loopBeats, 0);
  EXPECT_TRUE(v.syncOn);
}

}  // namespace
}  // namespace solvane::testing
