#pragma once

#include <memory>
#include <string>

#include "bus_calls.h"

namespace solvane::ble {

// Reports the radio's state (kind 1) when started and on every change: the default adapter's
// Powered property, 0 when there is no Bluetooth LE adapter. Loop thread only.
class RadioWatch : public std::enable_shared_from_this<RadioWatch> {
 public:
  void start();
  void stop();

 private:
  void report(long long state);
  void onAdapterChanged(sd_bus_message* signal);
  void onObjectsChanged(sd_bus_message* signal, bool added);

  std::string path_;  // the adapter, once found
  Slot changed_, added_, removed_;
};

// What this machine can do: 0 no Bluetooth LE, 1 client only, 3 client and host. Loop thread; waits
// for BlueZ's answer.
int probeRadio();

}  // namespace solvane::ble
