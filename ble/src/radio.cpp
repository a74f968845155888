/*
 * Follows the default BlueZ adapter and reports its power state, and also answers a one-off
 * capability question. RadioWatch::start installs three signal matches and then fetches BlueZ's
 * objects; the fetch picks the adapter, records its path and reports on or off, or stops the watch
 * and reports no radio. After that, property changes on that path report on or off, and the
 * adapter object's removal or return reports no radio or its state again. probeRadio instead makes
 * one blocking call and reads the default adapter's roles.
 */
#include "radio.h"

#include "bluez.h"
#include "bus_loop.h"
#include "bus_values.h"
#include "event_channel.h"

namespace solvane::ble {
namespace {

enum RadioState : long long { kNoRadio = 0, kOff = 1, kOn = 2 };

long long stateOf(const Properties& adapter) {
  const bool* powered = property<bool>(adapter, "Powered");
  // A missing Powered property reads as off.
  return powered != nullptr && *powered ? kOn : kOff;
}

}  // namespace

void RadioWatch::report(long long state) { emit({Kind::Radio, 0, state, std::nullopt, std::nullopt}); }

void RadioWatch::start() {
  sd_bus* bus = BusLoop::get().bus();
  // No bus: report no radio and install no matches.
  if (bus == nullptr) return report(kNoRadio);
  // Watch before reading, so no change falls between the two. The slots die with this object.
  int r = addMatch(bus, signalRule(bluez::kName, bluez::kProperties, "PropertiesChanged", "arg0='org.bluez.Adapter1'"),
                   [this](sd_bus_message* signal) { onAdapterChanged(signal); }, changed_);
  if (r >= 0)
    r = addMatch(bus, signalRule(bluez::kName, bluez::kObjectManager, "InterfacesAdded"),
                 [this](sd_bus_message* signal) { onObjectsChanged(signal, true); }, added_);
  if (r >= 0)
    r = addMatch(bus, signalRule(bluez::kName, bluez::kObjectManager, "InterfacesRemoved"),
                 [this](sd_bus_message* signal) { onObjectsChanged(signal, false); }, removed_);
  if (r < 0) {
    stop();
    return report(kNoRadio);
  }
  std::weak_ptr<RadioWatch> weak = weak_from_this();
  // The reply holds only a weak pointer, so a watch destroyed before the reply arrives is left
  // alone.
  bluez::fetchObjects(bus, [weak](int error, const Objects& objects) {
    auto self = weak.lock();
    if (!self) return;
    auto adapter = error < 0 ? std::nullopt : bluez::defaultAdapter(objects);
    if (!adapter || !adapter->lowEnergy) {
      self->stop();
      return self->report(kNoRadio);
    }
    self->path_ = adapter->path;
    self->report(adapter->powered ? kOn : kOff);
  });
}

void RadioWatch::stop() {
  changed_.reset();
  added_.reset();
  removed_.reset();
}

void RadioWatch::onAdapterChanged(sd_bus_message* signal) {
  const char* path = sd_bus_message_get_path(signal);
  Properties changed;
  // Ignored until the fetch has found the adapter, and for any other adapter.
  if (path_.empty() || path == nullptr || path_ != path) return;
  if (readChanged(signal, changed) < 0) return;
  // Changes that leave Powered alone report nothing.
  if (changed.count("Powered") != 0) report(stateOf(changed));
}

// The adapter going away (unplugged) leaves no radio; coming back, it reports its state again.
void RadioWatch::onObjectsChanged(sd_bus_message* signal, bool added) {
  const char* path = nullptr;
  if (path_.empty() || sd_bus_message_read(signal, "o", &path) < 0 || path_ != path) return;
  if (added) {
    Interfaces interfaces;
    if (readInterfaces(signal, interfaces) < 0) return;
    auto adapter = interfaces.find(bluez::kAdapter);
    if (adapter != interfaces.end()) report(stateOf(adapter->second));
  } else {
    std::vector<std::string> interfaces;
    if (readStrings(signal, interfaces) < 0) return;
    // path_ is kept after removal, so a later InterfacesAdded on the same path reports the state
    // again.
    for (const auto& interface : interfaces)
      if (interface == bluez::kAdapter) report(kNoRadio);
  }
}

int probeRadio() {
  enum Capability { kNone = 0, kClient = 1, kHost = 3 };
  sd_bus* bus = BusLoop::get().bus();
  if (bus == nullptr) return kNone;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  Objects objects;
  // Blocks until BlueZ replies or the call fails; a failed call skips reading the objects.
  int r = sd_bus_call_method(bus, bluez::kName, "/", bluez::kObjectManager, "GetManagedObjects", &error, &reply, "");
  if (r >= 0) r = readObjects(reply, objects);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0) return kNone;
  auto adapter = bluez::defaultAdapter(objects);
  if (!adapter || !adapter->lowEnergy) return kNone;
  // An adapter that can act as peripheral means client and host, 3; otherwise client only, 1.
  return adapter->peripheral ? kHost : kClient;
}

}  // namespace solvane::ble
