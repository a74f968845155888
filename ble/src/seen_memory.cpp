/*
 * Merges each advertisement into the record for its address and returns that record once the
 * address has shown the service.
 */
#include "seen_memory.h"

namespace solvane::ble {

std::optional<SeenMemory::Seen> SeenMemory::heard(std::uint64_t address, bool listsService, const Bytes* payload,
                                                  const std::string* name) {
  const bool named = name != nullptr && !name->empty();
  if (!listsService && payload == nullptr && !named) return std::nullopt;
  // At capacity every entry is dropped at once, known hosts included.
  if (seen_.size() >= kCapacity) seen_.clear();
  Seen& entry = seen_[address];
  entry.ours = entry.ours || listsService || payload != nullptr;
  if (payload != nullptr) entry.payload = *payload;
  if (named) entry.name = *name;
  if (!entry.ours) return std::nullopt;
  return entry;
}

}  // namespace solvane::ble
