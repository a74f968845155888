#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "events.h"

namespace solvane::ble {

// What a scan remembers of each address it has heard: a host's name may come in a scan response
// and its service data in the advertisement, and both are repeated from memory. Bounded, since
// anyone nearby can make up addresses.
class SeenMemory {
 public:
  static constexpr std::size_t kCapacity = 257;

  struct Seen {
    bool ours = false;  // some advertisement listed the service or carried its service data
    std::string name;   // last non-empty local name
    Bytes payload;      // last service data payload
  };

  // Folds in one advertisement from `address`; returns what to report when the address is a host.
  // `payload` and `name` are null when the advertisement lacks them.
  std::optional<Seen> heard(std::uint64_t address, bool listsService, const Bytes* payload, const std::string* name);

  std::size_t size() const { return seen_.size(); }

 private:
  std::map<std::uint64_t, Seen> seen_;
};

}  // namespace solvane::ble
