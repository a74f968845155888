/*
 * Gives each playback device name a stable number for the life of the process and sorts devices
 * into user-interface kinds. Numbers come from a name's position in an append-only list guarded by
 * one mutex, so a number, once given, always names the same device.
 */
#include "output/device_table.h"

#include <algorithm>
#include <cctype>

namespace solvane {

// Linear search, so a name seen before gets its first position plus one back. A new name is
// appended, so the first name is 1 and the second 2.
int DeviceTable::numberFor(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = std::find(names_.begin(), names_.end(), name);
  if (found != names_.end()) return static_cast<int>(found - names_.begin()) + 1;
  names_.push_back(name);
  return static_cast<int>(names_.size());
}

std::string DeviceTable::nameOf(int number) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Zero, negative or never-issued numbers give an empty name.
  return number >= 1 && number <= static_cast<int>(names_.size()) ? names_[static_cast<size_t>(number - 1)]
                                                                   : std::string();
}

int deviceKind(std::string bus, const std::string& formFactor) {
  // Only the bus is upper-cased, so "usb" and "Bth" both match; form factors must match in lower
  // case exactly.
  std::transform(bus.begin(), bus.end(), bus.begin(), [](unsigned char ch) { return std::toupper(ch); });
  if (bus.starts_with("BLUETOOTH") || bus.starts_with("BTH")) return 3;
  if (bus == "USB") return 2;
  if (formFactor == "speaker") return 0;
  if (formFactor == "headphone" || formFactor == "headset") return 1;
  if (formFactor == "tv") return 4;
  return 5;
}

}  // namespace solvane
