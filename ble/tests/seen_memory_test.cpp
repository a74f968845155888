/*
 * Checks SeenMemory.heard, which takes an address, whether the service was seen, and an optional
 * payload and name. It returns a report only for addresses that have shown the service or a
 * payload, filling in the name and payload remembered from earlier advertisements. When the memory
 * reaches kCapacity it empties.
 */
#include "seen_memory.h"

#include <gtest/gtest.h>

namespace solvane::ble {
namespace {

const Bytes kPayload{1, 2, 3};
const std::string kName = "Deck";
const std::string kEmpty;

TEST(SeenMemory, ReportsOnlyAddressesThatShowedTheService) {
  SeenMemory memory;
  EXPECT_FALSE(memory.heard(1, false, nullptr, &kName)) << "a name alone";
  EXPECT_FALSE(memory.heard(2, false, nullptr, nullptr)) << "nothing at all";
  EXPECT_FALSE(memory.heard(2, false, nullptr, &kEmpty)) << "an empty name";
  // Address 1 is kept for its name; address 2 brought nothing, so one entry.
  EXPECT_EQ(1u, memory.size()) << "advertisements with nothing of interest are not remembered";

  auto listed = memory.heard(1, true, nullptr, nullptr);
  ASSERT_TRUE(listed);
  EXPECT_EQ(kName, listed->name) << "the name heard before is kept";
  // Address 3 never showed the service, yet a payload alone gets it reported.
  auto byData = memory.heard(3, false, &kPayload, nullptr);
  ASSERT_TRUE(byData);
  EXPECT_EQ(kPayload, byData->payload);
}

TEST(SeenMemory, RepeatsNameAndPayloadFromMemoryAndTakesNewerOnes) {
  SeenMemory memory;
  memory.heard(1, true, &kPayload, nullptr);
  auto named = memory.heard(1, false, nullptr, &kName);
  ASSERT_TRUE(named);
  EXPECT_EQ(kName, named->name);
  EXPECT_EQ(kPayload, named->payload);

  const Bytes newer{9};
  const std::string renamed = "Deck 2";
  // The newer payload replaces the old one, while the empty name leaves "Deck" in place.
  auto later = memory.heard(1, false, &newer, &kEmpty);
  ASSERT_TRUE(later);
  EXPECT_EQ(newer, later->payload);
  EXPECT_EQ(kName, later->name) << "an empty name does not replace the last one";
  EXPECT_EQ(renamed, memory.heard(1, false, nullptr, &renamed)->name);
}

TEST(SeenMemory, ForgetsEverythingOnceFullSoAHostMustShowTheServiceAgain) {
  SeenMemory memory;
  for (std::uint64_t address = 0; address < SeenMemory::kCapacity; ++address) memory.heard(address, true, nullptr, nullptr);
  EXPECT_EQ(SeenMemory::kCapacity, memory.size());
  // The memory is full, so this call empties it first; address 0 is then known by name only, is
  // not reported and is the one entry left.
  EXPECT_FALSE(memory.heard(0, false, nullptr, &kName)) << "forgotten as the memory emptied";
  EXPECT_EQ(1u, memory.size());
  // Showing the service again reports it, with the name from the call before kept.
  auto again = memory.heard(0, true, nullptr, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(kName, again->name);
}

}  // namespace
}  // namespace solvane::ble
