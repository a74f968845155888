#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace solvane {

// The process-wide numbering of one audio system's playback devices: a device's stable name
// (a sink or node name) gets number n >= 1 on first sight and keeps it for the life of the
// process, so a device that goes away and comes back gets its number back. JVM and watcher
// threads; never the audio thread.
class DeviceTable {
 public:
  int numberFor(const std::string& name);
  // The name of device n, or empty when n was never given out.
  std::string nameOf(int number) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> names_;  // device n is entry n - 1; only ever appended
};

// The kind of a playback device for the user interface from its bus ("usb", "bluetooth") and
// its form factor ("speaker", "headphone", "headset", "tv"): 0 speakers, 1 headphones, 2 USB,
// 3 Bluetooth, 4 display, 5 other. The bus decides first.
int deviceKind(std::string bus, const std::string& formFactor);

}  // namespace solvane
