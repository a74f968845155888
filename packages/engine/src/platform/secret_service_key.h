#pragma once

#include "platform/data_protector.h"

namespace solvane {

// The data key as an item of the Secret Service on the session bus (libsecret), in the default
// collection. Nothing here ever asks the user anything: items and collections that are locked
// count as out of reach rather than being unlocked with a prompt.
class SecretServiceKey : public KeyPlace {
 public:
  void keys(std::vector<DataKey>& out) override;
  bool keep(const DataKey& key) override;
};

}  // namespace solvane
