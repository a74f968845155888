/*
 * Runs a BlueZ discovery and turns device updates into host-seen reports. start installs four
 * signal matches and then fetches BlueZ's objects; onObjects picks the powered LE default adapter,
 * records the addresses of devices BlueZ already knows and calls discover, which sets the
 * discovery filter and then starts discovery. Each device appearance or property change goes
 * through heard, which resolves the device path to an address, lets SeenMemory decide whether it
 * is a host and reports through the gate. Any failure is reported once through fail, which
 * schedules stop; stop ends discovery and drops the matches and addresses.
 */
#include "scan.h"

#include <strings.h>

#include <algorithm>

#include "bluez.h"
#include "bus_loop.h"
#include "event_channel.h"
#include "gatt_layout.h"
#include "text.h"

namespace solvane::ble {
namespace {

constexpr const char* kCantScan = "Can't scan on this PC";
constexpr const char* kScanFailed = "Scan failed";
// Set on the address of a device whose AddressType is random, above the 48 address bits.
constexpr std::uint64_t kRandomAddress = std::uint64_t{1} << 56;

bool sameUuid(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The device's address as the JVM sees it, from BlueZ's Address and AddressType.
std::optional<std::uint64_t> addressOf(const Properties& device) {
  const auto* text = property<std::string>(device, "Address");
  if (text == nullptr) return std::nullopt;
  auto address = bluez::parseAddress(*text);
  const auto* type = property<std::string>(device, "AddressType");
  // Example: "01:23:45:67:89:AB" of type random gives 0x0100_0123_4567_89AB; a missing AddressType
  // leaves the address public.
  if (address && type != nullptr && *type == "random") *address |= kRandomAddress;
  return address;
}

}  // namespace

void Scan::fail(const std::string& reason) {
  // Only the first close of the gate reports, so a scan fails at most once, and not at all once
  // its gate was closed elsewhere.
  if (!gate_.closeWith([&] { emit({Kind::ScanFailed, id_, 0, reason, std::nullopt}); })) return;
  // stop runs later from the loop's queue; the captured shared pointer keeps the scan alive until
  // then.
  BusLoop::get().post([self = shared_from_this()] { self->stop(); });
}

void Scan::start() {
  int error = 0;
  sd_bus* bus = BusLoop::get().bus(&error);
  if (bus == nullptr) return fail(why(kCantScan, error));
  std::weak_ptr<Scan> weak = weak_from_this();
  // Wraps a handler so that a signal reaches it only while the scan exists and has not stopped.
  auto to = [weak](void (Scan::*handler)(sd_bus_message*)) {
    return [weak, handler](sd_bus_message* signal) {
      auto self = weak.lock();
      if (self && !self->stopped_) (self.get()->*handler)(signal);
    };
  };
  // Watch before reading, so no device falls between the two.
  int r = addMatch(bus, signalRule(bluez::kName, bluez::kObjectManager, "InterfacesAdded"),
                   to(&Scan::onInterfacesAdded), added_);
  if (r >= 0)
    r = addMatch(bus, signalRule(bluez::kName, bluez::kObjectManager, "InterfacesRemoved"),
                 to(&Scan::onInterfacesRemoved), removed_);
  if (r >= 0)
    r = addMatch(bus,
                 signalRule(bluez::kName, bluez::kProperties, "PropertiesChanged",
                            "path_namespace='/org/bluez',arg0='org.bluez.Device1'"),
                 to(&Scan::onDeviceChanged), deviceChanged_);
  if (r >= 0)
    r = addMatch(bus, signalRule(bluez::kName, bluez::kProperties, "PropertiesChanged", "arg0='org.bluez.Adapter1'"),
                 to(&Scan::onAdapterChanged), adapterChanged_);
  // A failed match ends the scan; matches already added are dropped when stop runs.
  if (r < 0) return fail(why(kScanFailed, r));
  bluez::fetchObjects(bus, [weak](int failure, const Objects& objects) {
    auto self = weak.lock();
    if (self && !self->stopped_) self->onObjects(failure, objects);
  });
}

void Scan::onObjects(int error, const Objects& objects) {
  if (error < 0) return fail(why(kScanFailed, error));
  auto adapter = bluez::defaultAdapter(objects);
  // An adapter that is absent, classic-only or powered off fails with the radio-not-available
  // code.
  if (!adapter || !adapter->lowEnergy || !adapter->powered)
    return fail(why(kScanFailed, static_cast<std::int64_t>(bluez::BluetoothError::RadioNotAvailable)));
  adapterPath_ = adapter->path;
  // Devices BlueZ already knows: their addresses, so their next advertisements count.
  for (const auto& [path, interfaces] : objects) {
    auto device = interfaces.find(bluez::kDevice);
    if (device == interfaces.end() || !bluez::isUnder(path, adapterPath_)) continue;
    if (auto address = addressOf(device->second)) addresses_[path] = *address;
  }
  discover();
}

void Scan::discover() {
  sd_bus* bus = BusLoop::get().bus();
  std::weak_ptr<Scan> weak = weak_from_this();
  // LE only, and every advertisement rather than only changes: the other platform's watcher
  // reports each one. No UUID filter: hosts that only carry the service data must pass.
  int r = callMethod(
      bus, bluez::kName, adapterPath_.c_str(), bluez::kAdapter, "SetDiscoveryFilter",
      [](sd_bus_message* call) {
        // Two dictionary entries follow: Transport and DuplicateData.
        return sd_bus_message_append(call, "a{sv}", 2, "Transport", "s", "le", "DuplicateData", "b", 1);
      },
      [weak](sd_bus_message* reply) {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        if (const sd_bus_error* error = replyError(reply))
          return self->fail(why(kScanFailed, bluez::failureCode(*error)));
        // StartDiscovery is sent only after the filter has been accepted, so discovery begins with
        // the filter in force.
        int sent = callMethod(BusLoop::get().bus(), bluez::kName, self->adapterPath_.c_str(), bluez::kAdapter,
                              "StartDiscovery", nullptr, [weak](sd_bus_message* started) {
                                auto scan = weak.lock();
                                if (scan && !scan->stopped_) scan->onDiscovering(started);
                              });
        if (sent < 0) self->fail(why(kScanFailed, sent));
      });
  if (r < 0) fail(why(kScanFailed, r));
}

void Scan::onDiscovering(sd_bus_message* reply) {
  if (const sd_bus_error* error = replyError(reply)) return fail(why(kScanFailed, bluez::failureCode(*error)));
  // Recorded so that stop knows a StopDiscovery call is owed.
  discovering_ = true;
}

void Scan::onInterfacesAdded(sd_bus_message* signal) {
  const char* path = nullptr;
  Interfaces interfaces;
  if (sd_bus_message_read(signal, "o", &path) < 0 || readInterfaces(signal, interfaces) < 0) return;
  auto device = interfaces.find(bluez::kDevice);
  // Devices added before the adapter is known, or under another adapter, are ignored.
  if (adapterPath_.empty() || device == interfaces.end() || !bluez::isUnder(path, adapterPath_)) return;
  heard(path, device->second);
}

void Scan::onInterfacesRemoved(sd_bus_message* signal) {
  const char* path = nullptr;
  std::vector<std::string> interfaces;
  if (sd_bus_message_read(signal, "o", &path) < 0 || readStrings(signal, interfaces) < 0) return;
  // Removal of the adapter itself ends the scan; a device's removal only forgets its path, while
  // SeenMemory keeps what was heard from its address.
  if (path == adapterPath_ && std::find(interfaces.begin(), interfaces.end(), bluez::kAdapter) != interfaces.end())
    return fail(why(kScanFailed, static_cast<std::int64_t>(bluez::BluetoothError::RadioNotAvailable)));
  if (std::find(interfaces.begin(), interfaces.end(), bluez::kDevice) != interfaces.end()) addresses_.erase(path);
}

void Scan::onDeviceChanged(sd_bus_message* signal) {
  const char* path = sd_bus_message_get_path(signal);
  Properties changed;
  // isUnder also accepts the adapter path itself; the match rule already limits these signals to
  // Device1 changes.
  if (adapterPath_.empty() || path == nullptr || !bluez::isUnder(path, adapterPath_)) return;
  if (readChanged(signal, changed) < 0) return;
  heard(path, changed);
}

// Powering the adapter off ends discovery. (Discovering also turns false while BlueZ pauses
// discovery to connect, so that alone is no failure.)
void Scan::onAdapterChanged(sd_bus_message* signal) {
  const char* path = sd_bus_message_get_path(signal);
  Properties changed;
  if (path == nullptr || path != adapterPath_) return;
  if (readChanged(signal, changed) < 0) return;
  const bool* powered = property<bool>(changed, "Powered");
  if (powered != nullptr && !*powered)
    fail(why(kScanFailed, static_cast<std::int64_t>(bluez::BluetoothError::RadioNotAvailable)));
}

void Scan::heard(const std::string& path, const Properties& device) {
  // A change signal often lacks Address, so the address recorded for the path is used instead; a
  // path never seen with an address is dropped.
  if (auto address = addressOf(device)) addresses_[path] = *address;
  auto known = addresses_.find(path);
  if (known == addresses_.end()) return;
  bool listsService = false;
  if (const auto* uuids = property<std::vector<std::string>>(device, "UUIDs"))
    listsService = std::any_of(uuids->begin(), uuids->end(), [](const auto& uuid) { return sameUuid(uuid, kServiceUuid); });
  const Bytes* payload = nullptr;
  if (const auto* serviceData = property<ByteMap>(device, "ServiceData"))
    for (const auto& [uuid, data] : *serviceData)
      if (sameUuid(uuid, kServiceUuid)) payload = &data;
  const auto seen = seen_.heard(known->second, listsService, payload, property<std::string>(device, "Name"));
  // Not known as a host yet: nothing is reported.
  if (!seen) return;
  Event event{Kind::HostSeen, id_, static_cast<std::int64_t>(known->second), std::nullopt, std::nullopt};
  // Name and payload go out only when non-empty; the address is the event's number.
  if (!seen->name.empty()) event.text = seen->name;
  if (!seen->payload.empty()) event.data = seen->payload;
  // The gate drops the report once the scan has stopped or failed.
  gate_.deliver([&] { emit(event); });
}

void Scan::stop() {
  // A second stop does nothing.
  if (stopped_) return;
  stopped_ = true;
  sd_bus* bus = BusLoop::get().bus();
  // StopDiscovery is sent without waiting, and its reply is ignored.
  if (discovering_ && bus != nullptr)
    callMethod(bus, bluez::kName, adapterPath_.c_str(), bluez::kAdapter, "StopDiscovery", nullptr,
               [](sd_bus_message*) {});
  discovering_ = false;
  added_.reset();
  removed_.reset();
  deviceChanged_.reset();
  adapterChanged_.reset();
  addresses_.clear();
}

}  // namespace solvane::ble
