// Control ids, their fields, and the clamping applied when the application sets one.
#include "core/controls.h"

#include <cmath>
#include <limits>

#include "engine_fixture.h"

namespace solvane::testing {
namespace {

// controlId packs a type into the low 32 bits and an index into the high 32 bits; unpacking both
// and feeding them back to controlIndex must give the same id for every id below kControls.
TEST(ControlIds, RoundTripEveryIdThroughTypeAndIndex) {
  for (int id = 0; id < kControls; ++id) {
    const long long packed = controlId(id);
    const int type = static_cast<int>(packed & 0xFFFFFFFF);
    const int index = static_cast<int>(packed >> 32);
    EXPECT_EQ(controlIndex(type, index), id) << "id " << id;
  }
}

// Each row gives a type and index, the id they map to, and the deck that id belongs to (-1 for
// controls of no deck). The type 15 rows fit id = 50 + index and deck = index / 8: index 31 gives
// 81 and deck 3.
TEST(ControlIds, TableCases) {
  struct Case {
    int type, index, id, deck;
  } cases[] = {
      {1, 0, 0, 0},     {9, 3, 35, 3},    {0, 7, 36, -1},   {11, 0, 37, -1},  {12, 2, 40, 2},
      {13, 1, 43, 1},   {14, 3, 49, 3},   {15, 0, 50, 0},   {15, 31, 81, 3},  {16, 9, 91, 1},
      {17, 3, 117, 3},  {18, 0, 118, 0},  {19, 1, 123, 1},  {24, 0, 126, 0},  {20, 2, 132, 2},
      {22, 5, 134, -1}, {23, 3, 138, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controlIndex(c.type, c.index), c.id) << "type " << c.type;
    EXPECT_EQ(controlDeck(c.id), c.deck) << "id " << c.id;
  }
  // Types with no controls (10, 21, 25, -1) and indexes outside a type's range all give -1.
  const int unknown[][2] = {{10, 0}, {21, 0}, {25, 0}, {-1, 0}, {1, 4}, {1, -1}, {15, 32}, {16, -1}};
  for (const auto& u : unknown) EXPECT_EQ(controlIndex(u[0], u[1]), -1) << u[0] << "," << u[1];
  // Ids past the last one (138) or negative pack to 0xFFFFFFFF.
  EXPECT_EQ(controlId(139), static_cast<long long>(0xFFFFFFFFLL));
  EXPECT_EQ(controlId(-1), static_cast<long long>(0xFFFFFFFFLL));
}

TEST(ControlFields, GetAndSetReachTheNamedField) {
  Inputs in;
  // Ids 0 to 35 come nine per deck (row {9, 3, 35, 3} is 9 * 3 + 8), so 9 * 2 + 8 is deck 2's
  // trim.
  controlSet(in, 9 * 2 + 8, -6);  // deck 2 trim
  EXPECT_EQ(in.deck[2].trim, -6);
  controlSet(in, 36, 0.25f);
  EXPECT_EQ(in.crossfader, 0.25f);
  controlSet(in, 45, 300.7f);  // stems-on mask, deck 3: low 8 bits of 300
  EXPECT_EQ(in.stems[3], 300 & 0xFF);
  // The read-back is the masked byte as a float: 300 & 0xFF = 44.
  EXPECT_EQ(controlGet(in, 45), 44.0f);
  controlSet(in, 81, 0.5f);
  EXPECT_EQ(in.stemVolume[3][7], 0.5f);
  controlSet(in, 138, 0);
  EXPECT_EQ(in.beatFxOn[3], 0);
  EXPECT_EQ(controlGet(in, 134), 0.25f);
  // A fresh Inputs holds 0.8 in id 0, deck 0's fader.
  EXPECT_EQ(controlGet(in, 0), 0.8f);
}

// Each row: what setMix(type, index, value) leaves in the mirror; NaN means unchanged.
TEST(ControlClamping, SetMixStoresTheConvertedValue) {
  // Both are NaN: in the stored column it means unchanged, in the value column it is the input.
  const float kept = std::numeric_limits<float>::quiet_NaN();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int type, index;
    float value, stored;
  } cases[] = {
      {0, 0, -3, -1},    {1, 0, 1.5f, 1},   {1, 0, -0.1f, 0}, {2, 1, 2, 1},       {9, 2, -30, -24},
      {9, 2, 20, 12},    {11, 0, 2, 1},     {12, 0, 2.5f, 3}, {12, 0, -2.5f, -3}, {12, 0, -30, -12},
      {12, 0, 13, 12},   {13, 1, 300, 255}, {13, 1, -1, kept}, {13, 1, 7.9f, 7},   {15, 31, 3, 1},
      {17, 0, 0.5f, 1},  {17, 0, 0.49f, 0}, {18, 0, 0, kept}, {18, 0, 0.001f, 1.0f / 64}, {18, 0, 9, 8},
      {24, 2, 12, kept}, {24, 2, 7.9f, 7},  {24, 2, -1, kept}, {20, 0, -0.4f, 0},  {20, 0, -0.5f, -1},
      {20, 0, 0.5f, 1},  {22, 0, 100, 8},   {23, 1, 0.7f, 1}, {1, 0, nan, kept},  {1, 4, 0.5f, kept},
      {10, 0, 0.5f, kept},
  };
  for (const Case& c : cases) {
    // A fresh engine per row, so no earlier row leaves its value in `before`.
    Engine engine(48000);
    const int id = controlIndex(c.type, c.index);
    const float before = id >= 0 ? engine.atomicControl(id) : 0;
    engine.setMix(c.type, c.index, c.value);
    // Unknown controls have no mirror slot to read, so for them only the call is made.
    if (id < 0) continue;
    const float expected = std::isnan(c.stored) ? before : c.stored;
    EXPECT_EQ(engine.atomicControl(id), expected) << "type " << c.type << " value " << c.value;
  }
}

using ControlHandOver = EngineFixture;

// setMix only writes the mirror and marks inputs changed; the state sees the value after the next
// block takes it.
TEST_F(ControlHandOver, ChangesTakeEffectAtTheNextBlock) {
  engine->setMix(1, 2, 0.3f);
  engine->setMix(0, 0, 0.5f);
  EXPECT_EQ(state().inputs.deck[2].fader, 0.8f);
  EXPECT_TRUE(mixer().inputsChanged());
  block();
  EXPECT_EQ(state().inputs.deck[2].fader, 0.3f);
  EXPECT_EQ(state().taken.deck[2].fader, 0.3f);
  EXPECT_EQ(state().inputs.crossfader, 0.5f);
  EXPECT_FALSE(mixer().inputsChanged());
  EXPECT_EQ(engine->heardInputs().deck[2].fader, 0.3f);
}

// Writing state().inputs directly does not mark inputs changed, and the next block keeps that
// value.
TEST_F(ControlHandOver, EngineChangesToInputsDoNotCountAsUserChanges) {
  state().inputs.master = 0.2f;  // as a tape replaying would
  EXPECT_FALSE(mixer().inputsChanged());
  block();
  EXPECT_EQ(state().inputs.master, 0.2f);
}

}  // namespace
}  // namespace solvane::testing
