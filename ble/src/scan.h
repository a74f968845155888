#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bus_calls.h"
#include "bus_values.h"
#include "report_gate.h"
#include "seen_memory.h"

namespace solvane::ble {

// A scan for hosts: BlueZ discovery on the default adapter (LE only, every advertisement reported),
// with the filtering for the service done here on each device update BlueZ publishes. Created on a
// JVM thread; start and stop run on the loop thread.
class Scan : public std::enable_shared_from_this<Scan> {
 public:
  explicit Scan(std::int64_t id) : id_(id) {}
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  std::int64_t id() const { return id_; }
  // Closed by scanStop, or once the scan has failed.
  ReportGate& gate() { return gate_; }

  // Loop thread.
  void start();
  void stop();

 private:
  void onObjects(int error, const Objects& objects);
  void discover();
  void onDiscovering(sd_bus_message* reply);
  void onInterfacesAdded(sd_bus_message* signal);
  void onInterfacesRemoved(sd_bus_message* signal);
  void onDeviceChanged(sd_bus_message* signal);
  void onAdapterChanged(sd_bus_message* signal);
  // One advertisement (or scan response) from the device at `path`, as BlueZ's changed properties.
  void heard(const std::string& path, const Properties& device);
  void fail(const std::string& reason);

  const std::int64_t id_;
  ReportGate gate_;

  // Loop thread only.
  bool stopped_ = false;
  bool discovering_ = false;
  std::string adapterPath_;
  std::map<std::string, std::uint64_t> addresses_;  // device path → address, bit 56 for random
  SeenMemory seen_;
  Slot added_, removed_, deviceChanged_, adapterChanged_;
};

}  // namespace solvane::ble
