// The automix's flat functions: the JVM's input doubles, capacities, records, maps and tapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "automix/automix.h"
#include "automix/control_ids.h"
#include "jni/automix_api.h"

namespace solvane::automix {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class AutomixApi : public ::testing::Test {
 protected:
  // Each test gets its own instance from the member initialiser below, released here.
  ~AutomixApi() override { solvane_automix_destroy(automix); }

  // Deck 0 plays at beat 80.2 of a 100-beat track; deck 1 holds a new track, reported synced.
  // The 16-beat phrase from beat 80 fits: the step after the track is prepared begins the
  // transition, pressing only play (sync is already on) and writing the five lanes.
  static solvane_automix_input transitionInput() {
    solvane_automix_input in;
    for (int d = 0; d < 2; ++d) {
      Deck& k = in.decks[d];
      k.track = d + 1;
      k.bpm = 120;
      k.duration = 50000;
      k.fader = 0.8f;
    }
    // At 120 bpm a beat is 500 ms, and 50000 ms is 100 beats, so 80.2 * 500 puts deck 0 at beat
    // 80.2.
    in.decks[0].position = 80.2 * 500;
    in.decks[0].playing = true;
    in.decks[1].synced = true;
    in.fxAllowed = true;
    return in;
  }

  AutoMix* automix = solvane_automix_create();
};

// The indices show the layout: each deck takes 31 doubles (deck 0 track at 0, deck 1 track at 31,
// deck 1 stems at 14 + 31 = 45). The desk values follow from 62, the effect routes run from 68 to
// 79, and the tape state and progress sit at 80 and 81.
TEST_F(AutomixApi, InputDoublesTruncateIntegersAndReadFlagsAndStemStates) {
  const struct {
    const char* what;
    int index;
    double value;
    bool (*check)(const solvane_automix_input&);
  } cases[] = {
      {"track truncated", 0, 12.9, [](const solvane_automix_input& i) { return i.decks[0].track == 12; }},
      {"deck 1 track toward zero", 31, -3.7, [](const solvane_automix_input& i) { return i.decks[1].track == -3; }},
      {"track beyond 32 bits", 0, 1e12, [](const solvane_automix_input& i) { return i.decks[0].track == 2147483647; }},
      {"track NaN", 31, kNaN, [](const solvane_automix_input& i) { return i.decks[1].track == 0; }},
      {"bpm", 32, 128.5, [](const solvane_automix_input& i) { return i.decks[1].bpm == 128.5; }},
      {"playing 0.5", 5, 0.5, [](const solvane_automix_input& i) { return i.decks[0].playing; }},
      {"playing 0", 5, 0, [](const solvane_automix_input& i) { return !i.decks[0].playing; }},
      {"synced NaN", 37, kNaN, [](const solvane_automix_input& i) { return i.decks[1].synced; }},
      {"tempo hold", 38, -1, [](const solvane_automix_input& i) { return i.decks[1].tempoHold; }},
      {"stems 1 ready", 14, 1, [](const solvane_automix_input& i) { return i.decks[0].stemsReady && !i.decks[0].stemsPending; }},
      {"stems 1.9 ready", 14, 1.9, [](const solvane_automix_input& i) { return i.decks[0].stemsReady; }},
      {"stems 2 pending", 45, 2, [](const solvane_automix_input& i) { return !i.decks[1].stemsReady && i.decks[1].stemsPending; }},
      {"stems 3 neither", 45, 3, [](const solvane_automix_input& i) { return !i.decks[1].stemsReady && !i.decks[1].stemsPending; }},
      {"key", 46, 5.9, [](const solvane_automix_input& i) { return i.decks[1].key == 5; }},
      {"key shift", 16, -2.5, [](const solvane_automix_input& i) { return i.decks[0].keyShift == -2; }},
      {"fader beyond float", 9, 1e300, [](const solvane_automix_input& i) { return std::isinf(i.decks[0].fader); }},
      {"stem volume 7 of deck 1", 56, 0.25, [](const solvane_automix_input& i) { return i.decks[1].stemVolume[7] == 0.25f; }},
      {"echo wet", 59, 0.75, [](const solvane_automix_input& i) { return i.decks[1].echoWet == 0.75f; }},
      {"loop", 60, 128.7, [](const solvane_automix_input& i) { return i.decks[1].loop64 == 128; }},
      {"loop start", 30, 1234.5, [](const solvane_automix_input& i) { return i.decks[0].loopStart == 1234.5; }},
      {"crossfader", 62, 0.5, [](const solvane_automix_input& i) { return i.crossfader == 0.5f; }},
      {"auto load", 63, 1, [](const solvane_automix_input& i) { return i.autoLoad; }},
      {"effects on", 64, 5, [](const solvane_automix_input& i) { return i.fxOn == 5; }},
      {"effects by value", 65, 1, [](const solvane_automix_input& i) { return i.fxByValue; }},
      {"effect type", 66, 3.99, [](const solvane_automix_input& i) { return i.fxType == 3; }},
      {"channels", 67, 9, [](const solvane_automix_input& i) { return i.fxChannels == 9; }},
      {"route 11", 79, 6, [](const solvane_automix_input& i) { return i.fxRoutes[11] == 6; }},
      {"tape state", 80, 2, [](const solvane_automix_input& i) { return i.tapeState == 2; }},
      {"tape progress", 81, 0.5, [](const solvane_automix_input& i) { return i.tapeProgress == 0.5; }},
  };
  // Each case starts from all-zero doubles and sets a single index, so the check sees that value
  // alone. Integers truncate toward zero, saturate past 32 bits and read NaN as 0. Flags are true
  // for any nonzero value, NaN included. The stem state truncates, then 1 means ready, 2 pending
  // and 3 neither.
  for (const auto& c : cases) {
    std::vector<double> values(kAutomixInputDoubles, 0.0);
    values[static_cast<size_t>(c.index)] = c.value;
    solvane_automix_input in;
    solvane_automix_input_from_doubles(values.data(), &in);
    EXPECT_TRUE(c.check(in)) << c.what;
    // fxAllowed reads true in every case, with every other double at 0.
    EXPECT_TRUE(in.fxAllowed) << c.what;
  }
}

TEST_F(AutomixApi, AStepReturnsAllItsActionsAndCopiesOnlyWhatFits) {
  solvane_automix_enable(automix, true);
  const solvane_automix_input in = transitionInput();
  // The eleven steps with no output buffer let the decks count as steady and the next track get
  // prepared, so the twelfth step below begins the transition.
  for (int i = 0; i < 11; ++i) solvane_automix_step(automix, &in, nullptr, 0);  // steady, then prepared
  const solvane_automix_action untouched{Action::kStopped, 9, 99, 9.5f, false};
  solvane_automix_action out[3] = {untouched, untouched, untouched};
  // The return is the full count of 7 even though capacity 2 lets only two be copied, so out[2]
  // keeps its sentinel.
  ASSERT_EQ(solvane_automix_step(automix, &in, out, 2), 7);
  EXPECT_EQ(out[0].id, buttonId(1, Button::kPlay));
  EXPECT_EQ(out[0].value, 1);
  EXPECT_EQ(out[1].value, 0);
  EXPECT_EQ(out[2].kind, untouched.kind);
  EXPECT_EQ(out[2].id, untouched.id);

  int n = 0;
  // Takes no handle and hands back every action of the last step, not just the two that fitted.
  const solvane_automix_action* all = solvane_automix_last_actions(&n);
  ASSERT_EQ(n, 7);
  EXPECT_EQ(all[2].id, kCrossfaderId);
  double doubles[5];
  // The five doubles follow the action's fields; [2] is the id and [4] the settled flag.
  solvane_automix_action_to_doubles(all[2], doubles);
  EXPECT_EQ(doubles[0], 1);
  EXPECT_EQ(doubles[1], -1);
  EXPECT_EQ(doubles[2], kCrossfaderId);
  EXPECT_EQ(doubles[4], 0) << "0.2 beat into the plan: past the lane's first point, not settled";

  solvane_automix_status s;
  EXPECT_EQ(solvane_automix_get_status(automix, &s), Status::kMixing);
  EXPECT_EQ(s.state, Status::kMixing);
  // 16 beats from beat 80 are 4 bars; the middle dot takes two bytes of UTF-8.
  EXPECT_STREQ(s.text, "Bass swap \u00b7 4 bars");
  // Byte 47 is 0 although the text is far shorter, so the buffer is zero-filled at least to there.
  EXPECT_EQ(s.text[47], 0);

  // Bad numbers never reach the state machine: a NaN position reads as 0 and aborts nothing
  // worse than a seek far back would.
  solvane_automix_input bad = in;
  bad.decks[0].position = kNaN;
  bad.crossfader = static_cast<float>(kInf);
  solvane_automix_action few[64];
  const int count = solvane_automix_step(automix, &bad, few, 64);
  // Only the copied actions are read, bounded by both the count and the buffer size.
  for (int i = 0; i < count && i < 64; ++i) EXPECT_TRUE(std::isfinite(few[i].value));
}

TEST_F(AutomixApi, MixNowIsTakenOnlyWhenEnabledAndNotMixing) {
  // Refused while the automix is disabled.
  EXPECT_FALSE(solvane_automix_mix_now(automix));
  solvane_automix_enable(automix, true);
  const solvane_automix_input in = transitionInput();
  for (int i = 0; i < 12; ++i) solvane_automix_step(automix, &in, nullptr, 0);
  solvane_automix_status s;
  ASSERT_EQ(solvane_automix_get_status(automix, &s), Status::kMixing);
  // Refused while a transition runs.
  EXPECT_FALSE(solvane_automix_mix_now(automix));
  solvane_automix_enable(automix, false);
  solvane_automix_enable(automix, true);
  // Once the automix is turned off and on again it is no longer mixing, and mix-now is accepted.
  EXPECT_TRUE(solvane_automix_mix_now(automix));
}

TEST_F(AutomixApi, OptionsCarryNameNumbersAndPreviewUpToTheCapacity) {
  solvane_automix_enable(automix, true);
  solvane_automix_input in = transitionInput();
  // At beat 0 the plan waits 32 beats and runs 64, as in the state-machine tests for 100-beat
  // tracks.
  in.decks[0].position = 0;
  in.decks[1].synced = false;
  for (int i = 0; i < 12; ++i) solvane_automix_step(automix, &in, nullptr, 0);
  solvane_automix_option options[2];
  // 0x5A bytes show any slot the call writes.
  std::memset(options, 0x5A, sizeof options);
  // The return counts the published options even when capacity 0 lets none be copied.
  EXPECT_EQ(solvane_automix_options(automix, options, 0), 1);
  EXPECT_EQ(static_cast<unsigned char>(options[0].name[0]), 0x5A) << "capacity 0 writes nothing";
  EXPECT_EQ(solvane_automix_options(automix, options, 2), 1);
  EXPECT_STREQ(options[0].name, "Bass swap");
  EXPECT_EQ(options[0].technique, 3);
  EXPECT_EQ(options[0].length, 64.0f);
  EXPECT_EQ(options[0].wait, 32.0f);
  EXPECT_EQ(options[0].chosen, 1);
  EXPECT_EQ(options[0].stems[0], 255) << "outgoing drums at the start";
  // The flat stems run deck by deck, 64 values each (4 stems of 16 points), so 64 + 15 is the
  // incoming deck's first stem at its last point.
  EXPECT_EQ(options[0].stems[64 + 15], 255) << "incoming drums at the end";
  EXPECT_EQ(static_cast<unsigned char>(options[1].name[0]), 0x5A) << "only published options are written";
}

TEST_F(AutomixApi, MapsAreInstalledWithValuesInRangeOrClearedWhenInvalid) {
  const float c0[] = {0.5f, -1, 2};
  const float c1[] = {static_cast<float>(kNaN), 0.25f, 1};
  const float c[] = {0, 0, 0};
  const unsigned char kinds[] = {1, 9, 5};
  const unsigned char marks[] = {0, 5, 1};
  const unsigned char stems[] = {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7};
  // Out-of-range values are brought in rather than rejected: beats per bar 9 becomes 4, curve
  // points clamp to 0..1 with NaN as 0, kind 9 becomes 0 and mark 5 becomes 1.
  solvane_automix_set_map(automix, 1, 9, 120, -250, 9, 3, c0, c1, c, c, c, kinds, marks, stems);
  const TrackMap* map = automix->map(1);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->track, 9);
  EXPECT_EQ(map->beatsPerBar, 4);
  EXPECT_EQ(map->curves[0], (std::vector<float>{0.5f, 0, 1}));
  EXPECT_EQ(map->curves[1], (std::vector<float>{0, 0.25f, 1}));
  EXPECT_EQ(map->kind, (std::vector<uint8_t>{1, 0, 5}));
  EXPECT_EQ(map->mark, (std::vector<uint8_t>{0, 1, 1}));
  // Any nonzero stem byte reads as an unreliable flag of 1.
  EXPECT_EQ(map->unreliable[1], (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(map->unreliable[3], (std::vector<uint8_t>{0, 0, 1}));
  // Deck 0 was never given a map.
  EXPECT_EQ(automix->map(0), nullptr);

  const struct {
    const char* what;
    int deck;
    int track;
    double bpm;
    double firstBeat;
    int count;
    bool withCurve4;
    bool installed;
  } cases[] = {
      {"valid, no stems", 0, 4, 128, 0, 3, true, true},
      {"track 0", 0, 0, 128, 0, 3, true, false},
      {"no tempo", 0, 4, 0, 0, 3, true, false},
      {"NaN tempo", 0, 4, kNaN, 0, 3, true, false},
      {"first beat infinite", 0, 4, 128, kInf, 3, true, false},
      {"no points", 0, 4, 128, 0, 0, true, false},
      {"a curve missing", 0, 4, 128, 0, 3, false, false},
  };
  for (const auto& k : cases) {
    // A valid map goes in first each time, so a rejected call is seen clearing the deck's map
    // rather than leaving the old one.
    solvane_automix_set_map(automix, 0, 4, 128, 0, 4, 3, c0, c1, c, c, c, kinds, marks, nullptr);
    ASSERT_NE(automix->map(0), nullptr);
    solvane_automix_set_map(automix, k.deck, k.track, k.bpm, k.firstBeat, 4, k.count, c0, c1, c, c,
                            k.withCurve4 ? c : nullptr, kinds, marks, nullptr);
    EXPECT_EQ(automix->map(0) != nullptr, k.installed) << k.what;
    if (k.installed) {
      // With null stems the unreliable flags stay empty.
      EXPECT_TRUE(automix->map(0)->unreliable[0].empty()) << k.what;
    }
  }
  // Decks beyond the two are ignored, and the installed map stays.
  solvane_automix_set_map(automix, 2, 4, 128, 0, 4, 3, c0, c1, c, c, c, kinds, marks, nullptr);
  solvane_automix_set_map(automix, -1, 4, 128, 0, 4, 3, c0, c1, c, c, c, kinds, marks, nullptr);
  solvane_automix_clear_map(automix, 5);
  EXPECT_NE(automix->map(1), nullptr);
  solvane_automix_clear_map(automix, 1);
  EXPECT_EQ(automix->map(1), nullptr);
}

TEST_F(AutomixApi, TapesAreHeldOnlyWhenValid) {
  const struct {
    const char* what;
    int from;
    int to;
    std::vector<double> tape;
    bool held;
  } cases[] = {{"valid", 1, 2, {1000, 500, 16}, true},
               {"negative times become 0", 1, 2, {-5, -1, 16}, true},
               {"long tape capped", 1, 2, {0, 0, 1e9}, true},
               {"no from track", 0, 2, {1000, 500, 16}, false},
               {"no to track", 1, 0, {1000, 500, 16}, false},
               {"NaN start", 1, 2, {kNaN, 500, 16}, false},
               {"infinite cue", 1, 2, {0, kInf, 16}, false},
               {"negative length", 1, 2, {0, 0, -1}, false},
               {"no tape", 1, 2, {}, false}};
  for (const auto& c : cases) {
    // A valid tape between tracks 5 and 6 is held before each case, so the result reflects the
    // case's own call.
    ASSERT_TRUE(solvane_automix_set_tape(automix, 5, 6, std::vector<double>{0, 0, 4}.data(), true));
    // The doubles are start, cue and length. Negative times become 0 and an overlong length is
    // capped. A zero track, a non-finite time, a negative length or a null array are refused.
    EXPECT_EQ(solvane_automix_set_tape(automix, c.from, c.to, c.tape.empty() ? nullptr : c.tape.data(), true), c.held)
        << c.what;
  }
}

// A null handle is accepted without effect.
TEST_F(AutomixApi, DestroyingNoneDoesNothing) { solvane_automix_destroy(nullptr); }

}  // namespace
}  // namespace solvane::automix
