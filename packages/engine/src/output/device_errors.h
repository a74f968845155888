#pragma once

#include <atomic>
#include <iterator>

namespace solvane {

// The error last logged for each device number, kept across reopens, so that an output that
// keeps failing the same way is logged once rather than at every maintain. Numbers beyond the
// table use the output's own slot.
class DeviceErrors {
 public:
  // Records `code` for the device; true when it differs from the one recorded before.
  bool changed(int device, int code, std::atomic<int>& own) { return slot(device, own).exchange(code) != code; }
  void clear(int device, std::atomic<int>& own) { slot(device, own).store(0); }

 private:
  std::atomic<int>& slot(int device, std::atomic<int>& own) {
    return device >= 0 && device < static_cast<int>(std::size(last_)) ? last_[device] : own;
  }

  std::atomic<int> last_[64] = {};
};

}  // namespace solvane
