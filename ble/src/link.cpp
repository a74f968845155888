/*
 * Connects as a client to a remote host and steps it through stages: find the device among BlueZ's
 * objects, watch its signals, Connect, wait for ServicesResolved, find the service with its RX and
 * TX characteristics, StartNotify on TX, then report Connected. Every reply and signal callback
 * holds a weak pointer and is dropped once abandoned() holds. TX values arrive as
 * PropertiesChanged signals and are reported as Notifications; write sends commands to RX. Closing
 * goes through finish, which closes the gate once, removes the link from links() and posts
 * teardown to the loop thread.
 */
#include "link.h"

#include <strings.h>

#include "bluez.h"
#include "bus_loop.h"
#include "event_channel.h"
#include "gatt_layout.h"
#include "library.h"
#include "text.h"

namespace solvane::ble {
namespace {

constexpr const char* kCouldntConnect = "Couldn't connect";
constexpr const char* kNotAHost = "Not a Solvane host";
constexpr const char* kDisconnected = "Disconnected";

// UUIDs are compared without regard to case, since BlueZ's may differ in case from the constants.
bool sameUuid(const Properties& object, const char* uuid) {
  const auto* own = property<std::string>(object, "UUID");
  return own != nullptr && strcasecmp(own->c_str(), uuid) == 0;
}

// The first object (in path order) with `interface`, `uuid` and `parent` in its `parentProperty`.
std::optional<std::pair<std::string, const Properties*>> findChild(const Objects& objects, const char* interface,
                                                                   const char* uuid, const char* parentProperty,
                                                                   const std::string& parent) {
  for (const auto& [path, interfaces] : objects) {
    auto found = interfaces.find(interface);
    if (found == interfaces.end() || !sameUuid(found->second, uuid)) continue;
    const auto* owner = property<std::string>(found->second, parentProperty);
    // The returned pointer points into objects and is valid only while objects lives.
    if (owner != nullptr && *owner == parent) return std::make_pair(path, &found->second);
  }
  return std::nullopt;
}

}  // namespace

void Link::close(const std::string& reason) { finish(&reason); }

void Link::closeSilently() { finish(nullptr); }

// Both paths close the gate; only the first close goes on, so repeated closes from signals and
// replies do nothing.
void Link::finish(const std::string* reason) {
  const bool first = reason != nullptr
                         ? gate_.closeWith([&] { emit({Kind::Closed, id_, 0, *reason, std::nullopt}); })
                         : gate_.close();
  if (!first) return;
  writable_ = false;
  links().remove(id_, this);
  // Teardown runs later on the loop thread and holds a strong reference, so the link lives until
  // then.
  BusLoop::get().post([self = shared_from_this()] { self->teardown(); });
}

int Link::call(const std::string& path, const char* interface, const char* member, const Arguments& arguments,
               void (Link::*handler)(sd_bus_message*)) {
  sd_bus* bus = BusLoop::get().bus();
  if (bus == nullptr) return -ENOTCONN;
  std::weak_ptr<Link> weak = weak_from_this();
  return callMethod(bus, bluez::kName, path.c_str(), interface, member, arguments, [weak, handler](sd_bus_message* reply) {
    auto self = weak.lock();
    // Replies arriving once abandoned() holds are dropped.
    if (self && !self->abandoned()) (self.get()->*handler)(reply);
  });
}

void Link::start() {
  int error = 0;
  // The error from getting the bus goes into the reason through why.
  sd_bus* bus = BusLoop::get().bus(&error);
  if (bus == nullptr) return close(why(kCouldntConnect, error));
  std::weak_ptr<Link> weak = weak_from_this();
  bluez::fetchObjects(bus, [weak](int failure, const Objects& objects) {
    auto self = weak.lock();
    if (self && !self->abandoned()) self->onObjects(failure, objects);
  });
}

void Link::onObjects(int error, const Objects& objects) {
  if (error < 0) return close(why(kCouldntConnect, error));
  auto adapter = bluez::defaultAdapter(objects);
  if (adapter) {
    for (const auto& [path, interfaces] : objects) {
      auto device = interfaces.find(bluez::kDevice);
      // Devices under other adapters are skipped.
      if (device == interfaces.end() || !bluez::isUnder(path, adapter->path)) continue;
      const auto* address = property<std::string>(device->second, "Address");
      const auto* type = property<std::string>(device->second, "AddressType");
      // Only the low 48 bits of address_ are compared; for example 0x1AABBCCDDEEFF compares as
      // 0xAABBCCDDEEFF.
      if (address == nullptr || bluez::parseAddress(*address) != (address_ & 0xFFFFFFFFFFFF)) continue;
      // The address type must match too: a random address doesn't match a public one with the same
      // bytes.
      if ((type != nullptr && *type == "random") != random_) continue;
      devicePath_ = path;
      break;
    }
  }
  // BlueZ knows only devices it has heard from lately.
  if (devicePath_.empty()) return close(kCouldntConnect);

  sd_bus* bus = BusLoop::get().bus();
  std::weak_ptr<Link> weak = weak_from_this();
  auto to = [weak](void (Link::*handler)(sd_bus_message*)) {
    return [weak, handler](sd_bus_message* signal) {
      auto self = weak.lock();
      if (self && !self->abandoned()) (self.get()->*handler)(signal);
    };
  };
  // Match rules: PropertiesChanged for the device's Device1 interface, and for any
  // GattCharacteristic1 at or below the device path.
  const std::string device = "path='" + devicePath_ + "',arg0='org.bluez.Device1'";
  const std::string characteristics = "path_namespace='" + devicePath_ + "',arg0='org.bluez.GattCharacteristic1'";
  // The signals are watched before Connect, so a drop or a resolution during connecting isn't
  // missed.
  int r = addMatch(bus, signalRule(bluez::kName, bluez::kProperties, "PropertiesChanged", device),
                   to(&Link::onDeviceChanged), deviceChanged_);
  if (r >= 0)
    r = addMatch(bus, signalRule(bluez::kName, bluez::kObjectManager, "InterfacesRemoved"),
                 to(&Link::onDeviceRemoved), deviceRemoved_);
  if (r >= 0)
    r = addMatch(bus, signalRule(bluez::kName, bluez::kProperties, "PropertiesChanged", characteristics),
                 to(&Link::onCharacteristicChanged), characteristicChanged_);
  if (r >= 0) {
    // In stage Connecting, onDeviceChanged ignores Connected=false until the Connect reply.
    stage_ = Stage::Connecting;
    // Tells teardown to send Disconnect.
    connectRequested_ = true;
    r = call(devicePath_, bluez::kDevice, "Connect", nullptr, &Link::onConnected);
  }
  if (r < 0) close(why(kCouldntConnect, r));
}

void Link::onConnected(sd_bus_message* reply) {
  const sd_bus_error* error = replyError(reply);
  // AlreadyConnected counts as success.
  if (error != nullptr && !sd_bus_error_has_name(error, "org.bluez.Error.AlreadyConnected"))
    return close(why(kCouldntConnect, bluez::failureCode(*error)));
  stage_ = Stage::Resolving;
  // The services may have been resolved before this reply; else the change comes later.
  int r = call(
      devicePath_, bluez::kProperties, "Get",
      [](sd_bus_message* get) { return sd_bus_message_append(get, "ss", bluez::kDevice, "ServicesResolved"); },
      &Link::onResolved);
  if (r < 0) close(why(kCouldntConnect, r));
}

void Link::onResolved(sd_bus_message* reply) {
  Value resolved;
  // A failed Get is ignored; the ServicesResolved signal can still start discovery.
  if (replyError(reply) != nullptr || readVariant(reply, resolved) < 0) return;
  const bool* flag = std::get_if<bool>(&resolved);
  // The stage check keeps discovery from starting twice when both the Get reply and the signal
  // report true.
  if (flag != nullptr && *flag && stage_ == Stage::Resolving) discover();
}

void Link::onDeviceChanged(sd_bus_message* signal) {
  Properties changed;
  if (readChanged(signal, changed) < 0) return;
  const bool* connected = property<bool>(changed, "Connected");
  if (connected != nullptr && !*connected && stage_ != Stage::Connecting) return close(kDisconnected);
  const bool* resolved = property<bool>(changed, "ServicesResolved");
  if (resolved != nullptr && *resolved && stage_ == Stage::Resolving) discover();
}

void Link::onDeviceRemoved(sd_bus_message* signal) {
  const char* path = nullptr;
  // InterfacesRemoved arrives for any object; only the device's own path closes the link.
  if (sd_bus_message_read(signal, "o", &path) >= 0 && path == devicePath_) close(kDisconnected);
}

void Link::discover() {
  stage_ = Stage::Discovering;
  std::weak_ptr<Link> weak = weak_from_this();
  bluez::fetchObjects(BusLoop::get().bus(), [weak](int error, const Objects& objects) {
    auto self = weak.lock();
    if (self && !self->abandoned()) self->onServices(error, objects);
  });
}

void Link::onServices(int error, const Objects& objects) {
  if (error < 0) return close(why(kCouldntConnect, error));
  // The service must belong to this device, and RX and TX to that service.
  auto service = findChild(objects, bluez::kGattService, kServiceUuid, "Device", devicePath_);
  if (!service) return close(kNotAHost);
  auto rx = findChild(objects, bluez::kGattCharacteristic, kRxUuid, "Service", service->first);
  auto tx = findChild(objects, bluez::kGattCharacteristic, kTxUuid, "Service", service->first);
  if (!rx || !tx) return close(kNotAHost);
  rxPath_ = rx->first;
  txPath_ = tx->first;
  const auto* mtu = property<std::int64_t>(*tx->second, "MTU");
  // TX's MTU property, or kDefaultMtu if BlueZ shows none.
  mtu_ = mtu != nullptr ? *mtu : bluez::kDefaultMtu;
  // Writes are allowed from here, before the subscription is confirmed.
  writable_ = true;
  stage_ = Stage::Subscribing;
  int r = call(txPath_, bluez::kGattCharacteristic, "StartNotify", nullptr, &Link::onSubscribed);
  if (r < 0) close(why(kCouldntConnect, r));
}

void Link::onSubscribed(sd_bus_message* reply) {
  if (replyError(reply) != nullptr) return close(kCouldntConnect);
  stage_ = Stage::Open;
  gate_.deliver([&] { emit({Kind::Connected, id_, mtu_, std::nullopt, std::nullopt}); });
}

void Link::onCharacteristicChanged(sd_bus_message* signal) {
  const char* path = sd_bus_message_get_path(signal);
  Properties changed;
  // Signals for other characteristics under the device, or before TX is known, are ignored.
  if (txPath_.empty() || path == nullptr || path != txPath_) return;
  if (readChanged(signal, changed) < 0) return;
  if (const auto* mtu = property<std::int64_t>(changed, "MTU"); mtu != nullptr && *mtu != mtu_) {
    mtu_ = *mtu;
    gate_.deliver([&] { emit({Kind::PduChanged, id_, mtu_, std::nullopt, std::nullopt}); });
  }
  // Values before stage Open, such as during StartNotify, are not reported.
  if (const auto* value = property<Bytes>(changed, "Value"); value != nullptr && stage_ == Stage::Open)
    gate_.deliver([&] { emit({Kind::Notification, id_, 0, std::nullopt, *value}); });
}

void Link::write(Bytes data) {
  if (abandoned()) return;
  std::weak_ptr<Link> weak = weak_from_this();
  // done reports WriteDone for every write, whatever the reply says.
  auto done = [weak](sd_bus_message*) {
    auto self = weak.lock();
    if (self) self->gate_.deliver([&] { emit({Kind::WriteDone, self->id_, 0, std::nullopt, std::nullopt}); });
  };
  sd_bus* bus = BusLoop::get().bus();
  int r = bus == nullptr ? -ENOTCONN
                         : callMethod(
                               bus, bluez::kName, rxPath_.c_str(), bluez::kGattCharacteristic, "WriteValue",
                               [&data](sd_bus_message* call) {
                                 int appended = sd_bus_message_append_array(call, 'y', data.data(), data.size());
                                 if (appended < 0) return appended;
                                 // The option type=command asks BlueZ for a write without
                                 // response, the only kind RX accepts.
                                 return sd_bus_message_append(call, "a{sv}", 1, "type", "s", "command");
                               },
                               done);
  // A write that could not even be sent has completed too.
  if (r < 0) done(nullptr);
}

void Link::teardown() {
  // The matches are removed before Disconnect, so the signals it causes are not handled.
  stopped_ = true;
  deviceChanged_.reset();
  deviceRemoved_.reset();
  characteristicChanged_.reset();
  if (connectRequested_) {
    if (sd_bus* bus = BusLoop::get().bus())
      callMethod(bus, bluez::kName, devicePath_.c_str(), bluez::kDevice, "Disconnect", nullptr, [](sd_bus_message*) {});
  }
}

}  // namespace solvane::ble
