#pragma once

#include <string>

#include "platform/data_protector.h"

namespace solvane {

// The data key in a file only its user can read: "data-protection.key" (0600) in a folder made
// 0700 when missing, with its missing parents.
class KeyFile : public KeyPlace {
 public:
  explicit KeyFile(std::string folder);

  // A key is taken only from a regular file of exactly the key's size that belongs to the user.
  void keys(std::vector<DataKey>& out) override;
  // Written under a temporary name and linked into place, so that of two processes keeping a key
  // at once one wins and the other finds the winner's.
  bool keep(const DataKey& key) override;

  const std::string& path() const { return path_; }

  // The user's configuration folder for the engine: $XDG_CONFIG_HOME/solvane, or
  // ~/.config/solvane when that is unset.
  static std::string userFolder();

 private:
  const std::string folder_;
  const std::string path_;
};

}  // namespace solvane
