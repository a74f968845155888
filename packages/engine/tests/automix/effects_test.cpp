// Effect bookkeeping of a transition, and the cue memory (seeking and key shifts).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "automix/control_ids.h"
#include "automix/cue_memory.h"
#include "automix/effects.h"

namespace solvane::automix {
namespace {

using Writes = std::vector<std::pair<int, float>>;

// Keeps only the id and value of each action, in the order the book emitted them, so a case can
// list its expected writes as plain pairs.
Writes writesOf(const std::vector<Action>& out) {
  Writes w;
  for (const Action& a : out) w.emplace_back(a.id, a.value);
  return w;
}

// Builds the Event for one effect step on `control` at `value`, with the first field 0 and the
// last false, as every effect test here fires it.
Event fx(int control, float value) { return {0, control, value, false}; }

// Each case reads this unit as bit 0b100 of fxOn, so bit 2 stands for the unit two past kFxUnitId.
constexpr int kUnit2 = kFxUnitId + 2;

// In these cases a switch by value is a single write (1 on, 0 off), while a switch by press is a 1
// then a 0 on the same control, whether going on or off. The book switches nothing the user
// already had on, and it sends no press to switch off a unit the user has already switched off.
TEST(Effects, SwitchingUnitsOnAndOffByValueAndByPress) {
  const struct {
    const char* what;
    bool byValue;
    int userOnBefore;  // fxOn bits when the unit is switched on
    int userOnAfter;   // fxOn bits when it is switched off
    Writes on;
    Writes off;
  } cases[] = {
      {"by value", true, 0, 0b100, {{kUnit2, 1}}, {{kUnit2, 0}}},
      {"by press", false, 0, 0b100, {{kUnit2, 1}, {kUnit2, 0}}, {{kUnit2, 1}, {kUnit2, 0}}},
      {"the user has it on: not ours to touch", false, 0b100, 0b100, {}, {}},
      {"the user switched ours off already: a press would switch it on", false, 0, 0, {{kUnit2, 1}, {kUnit2, 0}}, {}},
  };
  // A fresh book per case, so no ownership from an earlier case carries over.
  for (const auto& c : cases) {
    EffectBook book;
    Input in;
    in.fxByValue = c.byValue;
    in.fxOn = c.userOnBefore;
    std::vector<Action> out;
    // The book is given the step's input before it fires, so it knows which units the user had on.
    book.observe(in);
    book.fire(fx(kUnit2, 1), in, out);
    EXPECT_EQ(writesOf(out), c.on) << c.what;
    // The next steps see the unit on (if it went on), then as the user left it.
    in.fxOn = c.userOnBefore | (c.on.empty() ? 0 : 0b100);
    // Two observes with different fxOn let the book see the user's change between steps; the off
    // step then decides from the last state it saw.
    book.observe(in);
    in.fxOn = c.userOnAfter;
    book.observe(in);
    out.clear();
    book.fire(fx(kUnit2, 0), in, out);
    EXPECT_EQ(writesOf(out), c.off) << c.what;
  }
}

// In the first four cases the routing value picks the channels: 1 writes only the first, 2 only
// the second, 3.2 both, and 3.7 neither. All four channel ids are written each time, and the third
// and fourth get 0.
TEST(Effects, RoutingWritesTheFirstTwoChannelsAndWaitsAfterASwitchOn) {
  const struct {
    float value;
    Writes writes;
  } cases[] = {{1, {{0x914, 1}, {0x915, 0}, {0x916, 0}, {0x917, 0}}},
               {2, {{0x914, 0}, {0x915, 1}, {0x916, 0}, {0x917, 0}}},
               {3.2f, {{0x914, 1}, {0x915, 1}, {0x916, 0}, {0x917, 0}}},
               {3.7f, {{0x914, 0}, {0x915, 0}, {0x916, 0}, {0x917, 0}}}};
  for (const auto& c : cases) {
    EffectBook book;
    Input in;
    std::vector<Action> out;
    book.observe(in);
    book.fire(fx(kFxRouteId + 4, c.value), in, out);
    EXPECT_EQ(writesOf(out), c.writes) << c.value;
  }

  // Only routing waits, and only for a value other than the one already written in the step in
  // which a unit was switched on. The next observe clears the wait.
  EffectBook book;
  Input in;
  in.fxByValue = true;
  std::vector<Action> out;
  book.observe(in);
  // No unit has been switched on yet, so nothing waits.
  EXPECT_FALSE(book.waits(fx(kFxRouteId, 1)));
  book.fire(fx(kFxRouteId, 1), in, out);
  book.fire(fx(kUnit2, 1), in, out);
  EXPECT_FALSE(book.waits(fx(kFxRouteId, 1))) << "the same routing as written in this step";
  EXPECT_TRUE(book.waits(fx(kFxRouteId, 2))) << "another routing right after a switch-on";
  EXPECT_FALSE(book.waits(fx(kFxUnitId + 3, 1))) << "only routing waits";
  // A new observe starts the next step.
  book.observe(in);
  EXPECT_FALSE(book.waits(fx(kFxRouteId, 2))) << "next step";
}

TEST(Effects, ReleaseSwitchesOwnedUnitsOffAndGivesTheUsersRoutingAndTypeBack) {
  for (bool allowed : {true, false}) {
    EffectBook book;
    Input in;
    in.fxByValue = true;
    in.fxAllowed = allowed;
    // The user's routing bits 0b1010 are the second and fourth channels, so release writes 0, 1,
    // 0, 1 to the four channel ids.
    in.fxChannels = 0b1010;
    in.fxType = 6;
    std::vector<Action> out;
    book.observe(in);
    book.fire(fx(kFxTypeId, 4), in, out);
    book.fire(fx(kUnit2, 1), in, out);
    book.fire(fx(kFxRouteId, 1), in, out);
    EXPECT_EQ(writesOf(out), (Writes{{kFxTypeId, 4}, {kUnit2, 1}, {0x914, 1}, {0x915, 0}, {0x916, 0}, {0x917, 0}}));
    out.clear();
    // Release writes in this order: the owned unit off (only when fxAllowed), then the user's
    // routing, then the user's type 6 in place of the 4 that was fired.
    book.release(in, out);
    Writes expected;
    if (allowed) expected.emplace_back(kUnit2, 0);
    expected.insert(expected.end(), {{0x914, 0}, {0x915, 1}, {0x916, 0}, {0x917, 1}, {kFxTypeId, 6}});
    EXPECT_EQ(writesOf(out), expected) << "effects allowed: " << allowed;
    out.clear();
    // A second release finds nothing it still owns and writes nothing.
    book.release(in, out);
    EXPECT_TRUE(out.empty()) << "released once";
  }
}

// A 100000 ms track makes the seek fraction cueMs / 100000, e.g. 25000 gives 0.25.
Deck cuedDeck(int track, int keyShift = 0) {
  Deck d;
  d.track = track;
  d.duration = 100000;
  d.keyShift = keyShift;
  return d;
}

// fromBar -1 marks a plan that is not made from track maps.
Plan cuePlan(double cueMs, bool shiftKey = false, int keyShift = 0, int fromBar = -1) {
  Plan p;
  p.cueMs = cueMs;
  p.shiftKey = shiftKey;
  p.keyShift = keyShift;
  p.fromBar = fromBar;
  return p;
}

// A seek is written only for a new track or a cue moved by a millisecond or more, and the fraction
// is capped at 1 (150000 of 100000 gives 1). A new track seeks even when the cue is the same.
TEST(CueMemory, SeeksOnlyWhenTheTrackOrTheCueMoves) {
  CueMemory memory;
  std::vector<Action> out;
  const int seek = buttonId(1, Button::kSeek);
  const struct {
    const char* what;
    Deck deck;
    double cueMs;
    Writes writes;
  } steps[] = {{"first cue", cuedDeck(5), 25000, {{seek, 0.25f}}},
               {"same cue", cuedDeck(5), 25000, {}},
               {"within a millisecond", cuedDeck(5), 25000.9, {}},
               {"moved", cuedDeck(5), 50000, {{seek, 0.5f}}},
               {"another track", cuedDeck(6), 50000, {{seek, 0.5f}}},
               {"beyond the end", cuedDeck(7), 150000, {{seek, 1}}}};
  for (const auto& s : steps) {
    out.clear();
    memory.cue(s.deck, 1, cuePlan(s.cueMs), out);
    EXPECT_EQ(writesOf(out), s.writes) << s.what;
  }
  // A deck whose duration is 0 gets no seek write at all.
  Deck unknown = cuedDeck(8);
  unknown.duration = 0;
  out.clear();
  memory.cue(unknown, 1, cuePlan(0), out);
  EXPECT_TRUE(out.empty()) << "a deck without a length is not sought";
}

TEST(CueMemory, AKeyShiftAppliedForACueIsTakenBackUnlessChangedMeanwhile) {
  const int key = buttonId(0, Button::kKeyShift);
  const struct {
    const char* what;
    int shiftNow;       // the deck's shift when the next plan comes
    int nextFromBar;    // that plan's candidate bar (-1: not from track maps)
    Writes takeBack;
  } cases[] = {{"nobody changed it", 2, -1, {{key, -1}}},
               {"the user changed it", 5, -1, {}},
               {"a plan from track maps leaves it", 2, 3, {}}};
  for (const auto& c : cases) {
    CueMemory memory;
    std::vector<Action> out;
    // The deck's shift of -1 before the plan is what a later take-back writes.
    memory.cue(cuedDeck(5, -1), 0, cuePlan(0, true, 2), out);
    EXPECT_EQ(writesOf(out), (Writes{{buttonId(0, Button::kSeek), 0}, {key, 2}})) << c.what;
    out.clear();
    // The same track and cue with the deck already at 2 need neither a seek nor a key write.
    memory.cue(cuedDeck(5, 2), 0, cuePlan(0, true, 2), out);
    EXPECT_TRUE(out.empty()) << c.what << ": the plan's shift is already there";
    out.clear();
    // The take-back to -1 happens only when the deck still holds the shift that was applied and
    // the next plan is not from track maps.
    memory.cue(cuedDeck(5, c.shiftNow), 0, cuePlan(0, false, 0, c.nextFromBar), out);
    EXPECT_EQ(writesOf(out), c.takeBack) << c.what;
  }
}

// Only a stopped deck that still holds the same track and the applied shift of 3 gets its earlier
// shift of 0 written back.
TEST(CueMemory, SwitchingOffTakesAShiftBackOnlyFromAStoppedDeckWithTheSameTrack) {
  const int key = buttonId(1, Button::kKeyShift);
  const struct {
    const char* what;
    int track;
    bool playing;
    int shift;
    Writes writes;
  } cases[] = {{"stopped, same track, our shift", 5, false, 3, {{key, 0}}},
               {"playing", 5, true, 3, {}},
               {"another track", 6, false, 3, {}},
               {"shift changed", 5, false, 1, {}}};
  for (const auto& c : cases) {
    CueMemory memory;
    std::vector<Action> out;
    // The cue's own writes are cleared unchecked, because only takeBackKey's output is tested.
    memory.cue(cuedDeck(5, 0), 1, cuePlan(0, true, 3), out);
    out.clear();
    Deck d = cuedDeck(c.track, c.shift);
    d.playing = c.playing;
    memory.takeBackKey(d, 1, out);
    EXPECT_EQ(writesOf(out), c.writes) << c.what;
  }
}

}  // namespace
}  // namespace solvane::automix
