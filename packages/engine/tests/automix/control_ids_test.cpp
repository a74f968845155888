// Control ids, mirroring, loop pads, the values written, input sanitising and the status text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "automix/action.h"
#include "automix/control_ids.h"
#include "automix/input.h"
#include "automix/level_model.h"
#include "automix/records.h"

namespace solvane::automix {
namespace {

// NaN and infinity are used below to check that writes drop non-finite values and that sanitising
// replaces them.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Mirroring swaps paired deck blocks: 0x100 with 0x200 (257 and 513, 288 and 544), 16..31 with
// 32..47, 48..51 with 52..55, and 64..71 with 72..79. Ids outside those blocks, such as 1, 56, 63,
// 80, 768 and 0x900, map to themselves.
TEST(ControlIds, ForDeckMirrorsEachDeckBlockBothWays) {
  const struct {
    int id;
    int mirrored;
  } cases[] = {{257, 513}, {513, 257}, {256, 512}, {511, 767}, {767, 511}, {288, 544}, {16, 32}, {31, 47},
               {33, 17},   {48, 52},   {54, 50},   {64, 72},   {79, 71},   {1, 1},     {56, 56}, {63, 63},
               {0x900, 0x900}, {0x920, 0x920}, {768, 768}, {80, 80}};
  // Without mirroring, every id comes back unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(forDeck(c.id, true), c.mirrored) << c.id;
    EXPECT_EQ(forDeck(c.id, false), c.id) << c.id;
  }
}

// Mirroring a value negates the crossfader and swaps bits 0 and 1 of an effect-route deck mask (5,
// which is 0b101, becomes 6). A fractional 0.6 is taken as mask 1, giving 2. Route 12 lies past
// the routes that swap, and a fader value is unchanged.
TEST(ControlIds, ValueForDeckNegatesTheCrossfaderAndSwapsDeckMaskBits) {
  const struct {
    int id;
    float value;
    float mirrored;
  } cases[] = {{kCrossfaderId, 0.4f, -0.4f}, {kFxRouteId, 1, 2},       {kFxRouteId + 11, 2, 1},
               {kFxRouteId + 3, 3, 3},       {kFxRouteId, 0.6f, 2},     {kFxRouteId, 5, 6},
               {kFxRouteId + 12, 1, 1},      {stripId(0, Strip::kFader), 0.7f, 0.7f}};
  for (const auto& c : cases) {
    EXPECT_EQ(valueForDeck(c.id, c.value, true), c.mirrored) << c.id << " " << c.value;
    EXPECT_EQ(valueForDeck(c.id, c.value, false), c.value) << c.id;
  }
}

// Pads 32..39 hold long loops of 1 to 32 beats, and pads 56..63 hold short ones from 1/64 to 2
// beats. Any pad outside those ranges gives 0.
TEST(ControlIds, LoopPads) {
  const struct {
    int pad;
    double beats;
  } lengths[] = {{32, 1}, {35, 8}, {36, 12}, {39, 32}, {56, 1.0 / 64}, {60, 0.25}, {62, 1}, {63, 2},
                 {31, 0}, {40, 0}, {55, 0},  {64, 0}};
  for (const auto& c : lengths) EXPECT_EQ(loopPadBeats(c.pad), c.beats) << c.pad;
  const struct {
    int len64;
    int pad;
  } pads[] = {{1, 56},   {2, 57},   {4, 58},   {8, 59},    {16, 60},   {32, 61},   {64, 32}, {128, 33},
              {256, 34}, {512, 35}, {768, 36}, {1024, 37}, {1536, 38}, {2048, 39}, {0, -1},  {3, -1}, {4096, -1}};
  // loopPadFor takes a length in 64ths of a beat. 64 maps to pad 32 rather than 62, so the
  // long-loop pad wins where both rows hold a length. Lengths with no pad (0, 3, 4096) give -1.
  for (const auto& c : pads) EXPECT_EQ(loopPadFor(c.len64), c.pad) << c.len64;
}

TEST(ControlIds, WrittenValuesStayInTheirRangeAndTheCrossfaderSnapsToItsEnds) {
  const struct {
    int id;
    float value;
    float written;
  } cases[] = {
      {kCrossfaderId, 0.95f, 1},   {kCrossfaderId, -0.94f, -1}, {kCrossfaderId, 0.93f, 0.93f},
      {kCrossfaderId, 1.5f, 1},    {kCrossfaderId, -3, -1},     {kCrossfaderId, 0, 0},
      {stripId(1, Strip::kFader), 1.2f, 1}, {stripId(0, Strip::kEqLow), -2, -1},
      {echoId(0, Echo::kBeats), 0, 1.0f / 64}, {echoId(1, Echo::kBeats), 16, 8},
      {buttonId(1, Button::kKeyShift), 2.6f, 3}, {buttonId(0, Button::kKeyShift), -40, -12},
      {buttonId(0, Button::kSeek), 1.5f, 1}, {kFxTypeId, 9, 7}, {kFxTypeId, 2.4f, 2},
      {buttonId(0, Button::kTempo), -1.5f, -1}, {stemVolumeId(1, 7), -0.5f, 0},
      {0x5000, 123.5f, 123.5f},  // not an automix control: passed on as it is
  };
  for (const auto& c : cases) EXPECT_EQ(writtenValue(c.id, c.value), c.written) << c.id << " " << c.value;

  // A non-finite value writes nothing, so the action list stays empty.
  std::vector<Action> out;
  writeControl(out, kCrossfaderId, kNaN, true);
  writeControl(out, stripId(0, Strip::kFader), kInf, true);
  EXPECT_TRUE(out.empty());
  // A press is two settled actions, 1 and then 0. This is the pair that Desk::pressed looks for.
  pressControl(out, buttonId(0, Button::kPlay));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].value, 1);
  EXPECT_EQ(out[1].value, 0);
  EXPECT_TRUE(out[0].settled && out[1].settled);
}

// A fresh Input has the crossfader fully at -1, a tempo range of 0.08, stem volumes of 1, echo at
// 4 beats and half wet, no loop start (-1) and a closed fader.
TEST(Input, FreshInputHasTheDocumentedDefaults) {
  const Input in;
  EXPECT_EQ(in.crossfader, -1);
  EXPECT_EQ(in.decks[1].tempoRange, 0.08f);
  EXPECT_EQ(in.decks[0].stemVolume[7], 1);
  EXPECT_EQ(in.decks[0].echoBeats, 4);
  EXPECT_EQ(in.decks[0].echoWet, 0.5f);
  EXPECT_EQ(in.decks[1].loopStart, -1);
  EXPECT_EQ(in.decks[0].fader, 0);
}

// Each case spoils one field of a fresh Input and checks that sanitized() brings it back. Zero
// duration and negative positions are left alone. Key 24 is the highest kept, so 25 goes to 0. A
// loop start of 0 or NaN both mean none (-1), and fxOn is masked to 12 unit bits, so -1 becomes
// 0xFFF.
TEST(Input, SanitisingBringsEveryFieldIntoItsSet) {
  const struct {
    const char* what;
    void (*bad)(Input&);
    bool (*ok)(const Input&);
  } cases[] = {
      {"bpm NaN", [](Input& i) { i.decks[0].bpm = kNaN; }, [](const Input& i) { return i.decks[0].bpm == 0; }},
      {"bpm negative", [](Input& i) { i.decks[1].bpm = -120; }, [](const Input& i) { return i.decks[1].bpm == 0; }},
      {"first beat infinite", [](Input& i) { i.decks[0].firstBeat = kInf; }, [](const Input& i) { return i.decks[0].firstBeat == 0; }},
      {"duration zero stays", [](Input& i) { i.decks[0].duration = 0; }, [](const Input& i) { return i.decks[0].duration == 0; }},
      {"duration negative", [](Input& i) { i.decks[0].duration = -5; }, [](const Input& i) { return i.decks[0].duration == 0; }},
      {"position NaN", [](Input& i) { i.decks[1].position = kNaN; }, [](const Input& i) { return i.decks[1].position == 0; }},
      {"position negative stays", [](Input& i) { i.decks[1].position = -30; }, [](const Input& i) { return i.decks[1].position == -30; }},
      {"tempo NaN", [](Input& i) { i.decks[0].tempo = kNaN; }, [](const Input& i) { return i.decks[0].tempo == 0; }},
      {"fader infinite", [](Input& i) { i.decks[0].fader = -kInf; }, [](const Input& i) { return i.decks[0].fader == 0; }},
      {"filter NaN", [](Input& i) { i.decks[1].filter = kNaN; }, [](const Input& i) { return i.decks[1].filter == 0; }},
      {"ready clears pending", [](Input& i) { i.decks[0].stemsReady = i.decks[0].stemsPending = true; },
       [](const Input& i) { return i.decks[0].stemsReady && !i.decks[0].stemsPending; }},
      {"key 25", [](Input& i) { i.decks[0].key = 25; }, [](const Input& i) { return i.decks[0].key == 0; }},
      {"key 24 stays", [](Input& i) { i.decks[0].key = 24; }, [](const Input& i) { return i.decks[0].key == 24; }},
      {"key shift 20", [](Input& i) { i.decks[1].keyShift = 20; }, [](const Input& i) { return i.decks[1].keyShift == 12; }},
      {"key shift -13", [](Input& i) { i.decks[1].keyShift = -13; }, [](const Input& i) { return i.decks[1].keyShift == -12; }},
      {"tempo range zero", [](Input& i) { i.decks[0].tempoRange = 0; }, [](const Input& i) { return i.decks[0].tempoRange == 0.08f; }},
      {"stem volume NaN", [](Input& i) { i.decks[0].stemVolume[3] = kNaN; }, [](const Input& i) { return i.decks[0].stemVolume[3] == 1; }},
      {"echo beats NaN", [](Input& i) { i.decks[0].echoBeats = kNaN; }, [](const Input& i) { return i.decks[0].echoBeats == 0; }},
      {"loop negative", [](Input& i) { i.decks[0].loop64 = -64; }, [](const Input& i) { return i.decks[0].loop64 == 0; }},
      {"loop start zero", [](Input& i) { i.decks[0].loopStart = 0; }, [](const Input& i) { return i.decks[0].loopStart == -1; }},
      {"loop start NaN", [](Input& i) { i.decks[1].loopStart = kNaN; }, [](const Input& i) { return i.decks[1].loopStart == -1; }},
      {"crossfader NaN", [](Input& i) { i.crossfader = kNaN; }, [](const Input& i) { return i.crossfader == -1; }},
      {"effects on masked", [](Input& i) { i.fxOn = -1; }, [](const Input& i) { return i.fxOn == 0xFFF; }},
      {"effect type 9", [](Input& i) { i.fxType = 9; }, [](const Input& i) { return i.fxType == 7; }},
      {"effect type -2", [](Input& i) { i.fxType = -2; }, [](const Input& i) { return i.fxType == 0; }},
      {"channels masked", [](Input& i) { i.fxChannels = 0x35; }, [](const Input& i) { return i.fxChannels == 5; }},
      {"routes masked", [](Input& i) { i.fxRoutes[11] = 0x1F; }, [](const Input& i) { return i.fxRoutes[11] == 0xF; }},
      {"tape state 4", [](Input& i) { i.tapeState = 4; }, [](const Input& i) { return i.tapeState == 0; }},
      {"tape progress NaN", [](Input& i) { i.tapeProgress = kNaN; }, [](const Input& i) { return i.tapeProgress == 0; }},
      {"tape progress 3", [](Input& i) { i.tapeProgress = 3; }, [](const Input& i) { return i.tapeProgress == 1; }},
  };
  // A fresh Input for each case, so only the field under test is out of its set.
  for (const auto& c : cases) {
    Input in;
    c.bad(in);
    EXPECT_TRUE(c.ok(sanitized(in))) << c.what;
  }
}

TEST(Input, ControlValuesReadAndWriteTheirFields) {
  Input in;
  in.decks[1].fader = 0.3f;
  in.decks[0].playing = true;
  in.decks[1].keyShift = -2;
  in.fxOn = 0b100;
  in.fxChannels = 0b10;
  in.fxType = 5;
  const struct {
    int id;
    float value;
  } reads[] = {{kCrossfaderId, -1}, {stripId(1, Strip::kFader), 0.3f}, {buttonId(0, Button::kPlay), 1},
               {buttonId(1, Button::kPlay), 0}, {buttonId(1, Button::kKeyShift), -2}, {kFxUnitId + 2, 1},
               {kFxUnitId + 1, 0}, {kFxChannelId + 1, 1}, {kFxTypeId, 5}, {echoId(0, Echo::kBeats), 4}};
  // Unit and channel ids read single bits: fxOn 0b100 gives 1 for unit 2 and 0 for unit 1, and
  // fxChannels 0b10 gives 1 for channel 1.
  for (const auto& c : reads) EXPECT_EQ(controlValue(in, c.id), c.value) << c.id;
  // Ids with no readable field, such as seek, pads, route masks and unknown ids, read as NaN.
  for (int id : {buttonId(0, Button::kSeek), padId(0, 32), 0, kFxRouteId, 5000}) {
    EXPECT_TRUE(std::isnan(controlValue(in, id))) << id;
  }

  const int writable[] = {kCrossfaderId,         stripId(0, Strip::kEqMid), stripId(1, Strip::kFilter),
                          echoId(1, Echo::kWet), stemVolumeId(1, 3),        buttonId(1, Button::kTempo)};
  // Each writable control must read back exactly the 0.25 written to it.
  for (int id : writable) {
    setControlValue(in, id, 0.25f);
    EXPECT_EQ(controlValue(in, id), 0.25f) << id;
  }
  // Buttons are pressed, not written.
  setControlValue(in, buttonId(1, Button::kPlay), 1);
  EXPECT_FALSE(in.decks[1].playing);
}

// With a grid, beats count from firstBeat: (1250 - 250) / 500 ms = 2. With bpm 0, the first beat
// is ignored and 1250 ms at 120 bpm is 2.5 beats. msAt inverts both.
TEST(Input, BeatsCountOnTheGridOrAt120BpmWithout) {
  Deck d;
  d.bpm = 120;
  d.firstBeat = 250;
  EXPECT_DOUBLE_EQ(beatAt(d, 1250), 2);
  EXPECT_DOUBLE_EQ(msAt(d, 2), 1250);
  d.bpm = 0;
  EXPECT_DOUBLE_EQ(beatAt(d, 1250), 2.5);
  EXPECT_DOUBLE_EQ(msAt(d, 2.5), 1250);
}

// The status text keeps at most 47 bytes and ends with a terminator at byte 47. It is cut before
// any UTF-8 character that would cross byte 47, so no partial character is left.
TEST(StatusText, CutsBeforeACharacterThatWouldNotFit) {
  const std::string ascii60(60, 'a');
  // 46 ASCII bytes then a 3-byte character over bytes 46..48: the cut at 47 would split it.
  const std::string split = std::string(46, 'b') + "\u20ac" + std::string(11, 'c');
  // A 2-byte character on bytes 45..46 ends before the cut.
  const std::string fits = std::string(45, 'd') + "\u00b7" + std::string(13, 'e');
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {{"Bass swap \u00b7 16 bars", "Bass swap \u00b7 16 bars"},
               {ascii60, std::string(47, 'a')},
               {split, std::string(46, 'b')},
               {fits, std::string(45, 'd') + "\u00b7"},
               {"", ""}};
  for (const auto& c : cases) {
    Status s;
    // Filling the buffer with 'x' first shows that describeStatus writes the terminator itself
    // rather than relying on zeroed memory.
    std::memset(s.text, 'x', sizeof s.text);
    describeStatus(s, c.text.data(), static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(s.text), c.shown);
    EXPECT_EQ(s.text[47], 0);
  }
}

// The preview of a plain 64-beat transition from deck 0, by hand: at the start the incoming
// deck is fully crossfaded out (cos(pi/2) = 0) and the outgoing deck is whole; at the end the
// outgoing bass is cut (low EQ -1) and crossfaded out, the incoming deck is whole.
TEST(StemPreview, FollowsCrossfaderEqualisersAndStemVolumes) {
  Deck out;
  out.bpm = 120;
  out.duration = 150000;
  out.fader = 0.8f;
  out.stemVolume[2] = 0.5f;
  Deck in = out;
  in.stemVolume[2] = 1;
  Plan p;
  p.length = 64;
  p.lanes = {Lane{kCrossfaderId, {{0, -1}, {32, 0}, {64, 1}}},
             Lane{stripId(0, Strip::kEqLow), {{32, 0}, {32.25, -1}}},
             Lane{stripId(1, Strip::kEqHigh), {{0, -0.4f}, {32, 0}}}};
  // Levels per deck, stem and moment, from 0 to 255. The 16 moments span the 64 beats, so moment 5
  // lies at 5 × 64/15 = 21.33 beats.
  unsigned char preview[2][4][16];
  stemLanes(p, out, in, 0, -1, preview);
  const struct {
    int deck;
    int stem;
    int moment;
    int level;
  } cases[] = {
      {0, 0, 0, 255}, {0, 1, 0, 255}, {0, 2, 0, 64},  // 0.5^2
      {1, 0, 0, 0},   {1, 3, 0, 0},
      {0, 1, 15, 0},  {0, 0, 15, 0},  // crossfaded out at the end
      {1, 1, 15, 255}, {1, 3, 15, 255},
      // Moment 5 is beat 21.33: crossfader -1/3, the incoming deck at cos(pi/6) = 0.866 and
      // its highs at -0.4 x (1 - 21.33/32) = -0.133: melody 0.866 x (1 - 0.0667) = 0.808.
      {1, 2, 5, 206}, {0, 2, 5, 64},
  };
  // Each case names one cell, and the rest of the array is not checked.
  for (const auto& c : cases) {
    EXPECT_EQ(preview[c.deck][c.stem][c.moment], c.level) << c.deck << "/" << c.stem << "/" << c.moment;
  }
}

}  // namespace
}  // namespace solvane::automix
