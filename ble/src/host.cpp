/*
 * Exports a GATT application and an LE advertisement on D-Bus, registers both with BlueZ, and
 * turns BlueZ's calls on them into reports. start asks the bus daemon who owns BlueZ's name,
 * fetches BlueZ's objects to pick the default adapter, exports the objects under fresh paths,
 * registers the application and, once that succeeds, the advertisement. Each step continues in a
 * reply callback that holds only a weak pointer, so a host destroyed in between ignores late
 * replies. The vtable handlers check that the caller is the recorded BlueZ owner, then pass
 * writes, notification sockets and advertisement release to the Host. stop unregisters whatever
 * was requested and drops the exported objects and subscribers.
 */
#include "host.h"

#include <sys/socket.h>
#include <unistd.h>


#include "bluez.h"
#include "bus_loop.h"
#include "bus_values.h"
#include "event_channel.h"
#include "gatt_layout.h"
#include "text.h"

namespace solvane::ble {
namespace {

// These reasons become the text of a HostFailed report; the last two are also combined with
// BlueZ's error code through why.
constexpr const char* kCantAdvertise = "Can't advertise on this PC";
constexpr const char* kCouldntStart = "Couldn't start Bluetooth";
constexpr const char* kCouldntAdvertise = "Couldn't advertise";
// Root under which exportObjects builds each host's object paths, numbered so that successive
// hosts never share a path.
constexpr const char* kObjectRoot = "/com/dorovivar/solvane";

// ATT MTUs BlueZ may hand over; anything else is taken as the default.
constexpr std::int64_t kLargestMtu = 517;

// Every vtable is registered with the Host itself as userdata, so each getter and handler gets its
// host back this way.
Host* hostOf(void* userdata) { return static_cast<Host*>(userdata); }

// Appends an array of strings (D-Bus type as); the first failure stops further appends and is
// returned, and an empty list still yields a valid empty array.
int appendStrings(sd_bus_message* reply, std::initializer_list<const char*> strings) {
  int r = sd_bus_message_open_container(reply, 'a', "s");
  for (const char* s : strings)
    if (r >= 0) r = sd_bus_message_append_basic(reply, 's', s);
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

// Signature of an sd-bus property getter; userdata is the Host the vtable was registered with,
// unused by most getters.
#define GETTER(name) \
  int name(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, [[maybe_unused]] void* userdata, \
           sd_bus_error*)

GETTER(serviceUuid) { return sd_bus_message_append(reply, "s", kServiceUuid); }
GETTER(rxUuid) { return sd_bus_message_append(reply, "s", kRxUuid); }
GETTER(txUuid) { return sd_bus_message_append(reply, "s", kTxUuid); }
GETTER(isTrue) { return sd_bus_message_append(reply, "b", 1); }
GETTER(isFalse) { return sd_bus_message_append(reply, "b", 0); }
// The characteristics' Service property points back at the service object exported in
// exportObjects.
GETTER(ownService) { return sd_bus_message_append(reply, "o", hostOf(userdata)->servicePath().c_str()); }
GETTER(rxFlags) { return appendStrings(reply, {"write-without-response"}); }
GETTER(txFlags) { return appendStrings(reply, {"notify"}); }
GETTER(advertisementType) { return sd_bus_message_append(reply, "s", "peripheral"); }
GETTER(advertisedIncludes) { return appendStrings(reply, {"local-name"}); }

// The service is found by its service data; only an advertisement without room for that data
// lists the service UUID instead.
GETTER(advertisedUuids) {
  // An empty array is still appended, since the property's type is as and a reply must carry it.
  if (hostOf(userdata)->advertisesServiceData()) return appendStrings(reply, {});
  return appendStrings(reply, {kServiceUuid});
}

// Builds an a{sv} whose single entry maps the service UUID to a variant holding the service data
// as ay; after the fallback to the UUID alone the dictionary is left empty.
GETTER(advertisedServiceData) {
  const Host* host = hostOf(userdata);
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0 && host->advertisesServiceData()) {
    r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(reply, 's', kServiceUuid);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', host->serviceData().data(), host->serviceData().size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  // The inner entry and variant are closed before the outer dictionary; on any failure r is
  // returned without closing.
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

#undef GETTER

// The client a characteristic's method is called for, from BlueZ's options.
std::string deviceOf(const Properties& options) {
  // Empty when BlueZ passed no device option; callers treat an empty client as none.
  const auto* device = property<std::string>(options, "device");
  return device != nullptr ? *device : std::string();
}

// Reply for any call on the exported objects that does not come from BlueZ's current name owner
// (see fromBluez).
int denied(sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only the Bluetooth daemon may call this");
}

// RX: BlueZ passes each write of a client (with or without response) to WriteValue.
int onWriteValue(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  Host* host = hostOf(userdata);
  if (!host->fromBluez(call)) return denied(error);
  const void* data = nullptr;
  size_t size = 0;
  Properties options;
  // The value bytes are read first, then the options dictionary, matching the aya{sv} input
  // signature.
  int r = sd_bus_message_read_array(call, 'y', &data, &size);
  if (r >= 0) r = readProperties(call, options);
  if (r < 0) return sd_bus_error_set(error, "org.bluez.Error.InvalidArguments", "Malformed write");
  // No offset option means a plain write, taken as offset 0.
  const auto* offset = property<std::int64_t>(options, "offset");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A write with response needs the answer; BlueZ sends writes without response expecting none.
  r = sd_bus_reply_method_return(call, "");
  // The bytes are copied out of the message into Bytes before the message goes away.
  host->written(deviceOf(options), offset != nullptr ? *offset : 0, Bytes(bytes, bytes + size));
  // The result of the reply is returned, so a failed reply reaches sd-bus even though the write
  // was already passed on.
  return r;
}

// TX: BlueZ asks for a notification socket for each client that subscribes.
int onAcquireNotify(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  Host* host = hostOf(userdata);
  if (!host->fromBluez(call)) return denied(error);
  Properties options;
  // Without a device path the socket could not be tied to a client.
  if (readProperties(call, options) < 0 || deviceOf(options).empty())
    return sd_bus_error_set(error, "org.bluez.Error.InvalidArguments", "No device");
  // No new subscription is accepted once the report gate is closed.
  if (host->gate().closed()) return sd_bus_error_set(error, "org.bluez.Error.Failed", "Stopped");
  const auto* offered = property<std::int64_t>(options, "mtu");
  // An MTU outside kDefaultMtu to kLargestMtu falls back to the default; for example an offered
  // 600, above 517, is replaced by kDefaultMtu, as is a missing option.
  const std::uint16_t mtu = static_cast<std::uint16_t>(
      offered != nullptr && *offered >= bluez::kDefaultMtu && *offered <= kLargestMtu ? *offered : bluez::kDefaultMtu);
  int fds[2];
  // A sequenced-packet pair keeps each notification one message; fds[1] goes to BlueZ and fds[0]
  // stays here. On failure errno is returned negated, as sd-bus handlers do.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0) return -errno;
  int r = sd_bus_reply_method_return(call, "hq", fds[1], mtu);
  close(fds[1]);  // the reply carries its own copy
  if (r < 0) {
    close(fds[0]);
    return r;
  }
  // The subscription is recorded only after the reply went out; from here the host owns fds[0]
  // through its NotifyChannel.
  host->subscribe(deviceOf(options), fds[0]);
  return 1;
}

int onRelease(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  Host* host = hostOf(userdata);
  if (!host->fromBluez(call)) return denied(error);
  // BlueZ calls Release when it drops the advertisement; released turns this into a failure only
  // while one was registered.
  host->released();
  return sd_bus_reply_method_return(call, "");
}

// Properties marked CONST never change; the methods are UNPRIVILEGED, and the handlers check the
// sender with fromBluez instead.
const sd_bus_vtable kServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", serviceUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", isTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kRxVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", rxUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", ownService, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", rxFlags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", onWriteValue, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// NotifyAcquired present: BlueZ subscribes each client through AcquireNotify, never StartNotify.
const sd_bus_vtable kTxVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", txUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", ownService, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", txFlags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("NotifyAcquired", "b", isFalse, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("AcquireNotify", "a{sv}", "hq", onAcquireNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// ServiceUUIDs and ServiceData are not CONST, since onAdvertising may switch from service data to
// the UUID alone.
const sd_bus_vtable kAdvertisementVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", advertisementType, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceUUIDs", "as", advertisedUuids, 0, 0),
    SD_BUS_PROPERTY("ServiceData", "a{sv}", advertisedServiceData, 0, 0),
    SD_BUS_PROPERTY("Discoverable", "b", isTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Includes", "as", advertisedIncludes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Release", "", "", onRelease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Arguments for RegisterApplication and RegisterAdvertisement: the object path and an empty
// options dictionary.
int appendPathAndNoOptions(sd_bus_message* call, const std::string& path) {
  return sd_bus_message_append(call, "oa{sv}", path.c_str(), 0);
}

}  // namespace

Host::Host(std::int64_t id, Bytes serviceData) : id_(id), serviceData_(std::move(serviceData)) {}

// clients_ is read under its lock, so this can be asked from any thread.
bool Host::subscribed(const std::string& client) const {
  std::lock_guard lock(clientsLock_);
  return clients_.count(client) != 0;
}

// The report goes through the gate, so nothing is reported once hostStop has closed it.
void Host::fail(const std::string& reason) {
  gate_.deliver([&] { emit({Kind::HostFailed, id_, 0, reason, std::nullopt}); });
}

void Host::start() {
  // No bus means BlueZ can't be reached at all, reported as unable to advertise.
  sd_bus* bus = BusLoop::get().bus();
  if (bus == nullptr) return fail(kCantAdvertise);
  // Only the owner of BlueZ's name may call the objects this host exports.
  std::weak_ptr<Host> weak = weak_from_this();
  // The reply callback keeps only a weak pointer, so a host dropped before GetNameOwner answers
  // ignores the reply.
  int r = callMethod(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      [](sd_bus_message* call) { return sd_bus_message_append(call, "s", bluez::kName); },
      [weak](sd_bus_message* reply) {
        if (auto self = weak.lock()) self->onBluezOwner(reply);
      });
  if (r < 0) fail(kCantAdvertise);
}

void Host::onBluezOwner(sd_bus_message* reply) {
  // A stop while GetNameOwner was pending makes its reply moot.
  if (stopped_) return;
  const char* owner = nullptr;
  if (replyError(reply) != nullptr || sd_bus_message_read(reply, "s", &owner) < 0) return fail(kCantAdvertise);
  // fromBluez compares every caller against this unique name; until it is set, every call is
  // denied.
  bluezOwner_ = owner;
  std::weak_ptr<Host> weak = weak_from_this();
  bluez::fetchObjects(BusLoop::get().bus(), [weak](int error, const Objects& objects) {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    // A failed fetch counts as no adapter; an adapter that can't act as peripheral can't advertise
    // either.
    auto adapter = error < 0 ? std::nullopt : bluez::defaultAdapter(objects);
    if (!adapter || !adapter->peripheral) return self->fail(kCantAdvertise);
    self->onAdapter(adapter->path);
  });
}

void Host::onAdapter(const std::string& adapterPath) {
  adapterPath_ = adapterPath;
  sd_bus* bus = BusLoop::get().bus();
  // The objects must be exported before RegisterApplication, since BlueZ reads the application
  // through its object manager while registering.
  if (bus == nullptr || !exportObjects(bus)) return fail(kCouldntStart);
  // Set before the call so that a stop during it still unregisters; cleared again if the call
  // could not be sent.
  applicationRequested_ = true;
  if (callAdapter(bluez::kGattManager, "RegisterApplication", appPath_, &Host::onRegistered) < 0) {
    applicationRequested_ = false;
    fail(kCouldntStart);
  }
}

bool Host::exportObjects(sd_bus* bus) {
  // Shared by all hosts; each export takes the next number, so the first host gets paths ending in
  // host1/service0/rx and advertisement1, the second host2 and advertisement2.
  static std::uint64_t serial = 0;  // loop thread only
  const std::string number = std::to_string(++serial);
  appPath_ = std::string(kObjectRoot) + "/host" + number;
  servicePath_ = appPath_ + "/service0";
  rxPath_ = servicePath_ + "/rx";
  txPath_ = servicePath_ + "/tx";
  advertisementPath_ = std::string(kObjectRoot) + "/advertisement" + number;
  // Each registration is kept in its Slot, which stop resets; the && chain stops at the first
  // failure, leaving the earlier slots to stop.
  return sd_bus_add_object_manager(bus, objectManager_.out(), appPath_.c_str()) >= 0 &&
         sd_bus_add_object_vtable(bus, service_.out(), servicePath_.c_str(), bluez::kGattService, kServiceVtable,
                                  this) >= 0 &&
         sd_bus_add_object_vtable(bus, rx_.out(), rxPath_.c_str(), bluez::kGattCharacteristic, kRxVtable, this) >= 0 &&
         sd_bus_add_object_vtable(bus, tx_.out(), txPath_.c_str(), bluez::kGattCharacteristic, kTxVtable, this) >= 0 &&
         sd_bus_add_object_vtable(bus, advertisement_.out(), advertisementPath_.c_str(), bluez::kAdvertisement,
                                  kAdvertisementVtable, this) >= 0;
}

int Host::callAdapter(const char* interface, const char* member, const std::string& objectPath,
                      void (Host::*handler)(sd_bus_message*)) {
  sd_bus* bus = BusLoop::get().bus();
  if (bus == nullptr) return -ENOTCONN;
  std::weak_ptr<Host> weak = weak_from_this();
  return callMethod(
      bus, bluez::kName, adapterPath_.c_str(), interface, member,
      [&objectPath](sd_bus_message* call) { return appendPathAndNoOptions(call, objectPath); },
      [weak, handler](sd_bus_message* reply) {
        auto self = weak.lock();
        // A null handler leaves the reply unhandled.
        if (self && handler != nullptr) (self.get()->*handler)(reply);
      });
}

void Host::onRegistered(sd_bus_message* reply) {
  if (stopped_) return;
  // Registration refused: the flag is cleared so stop sends no UnregisterApplication, and BlueZ's
  // error code goes into the reason.
  if (const sd_bus_error* error = replyError(reply)) {
    applicationRequested_ = false;
    return fail(why(kCouldntStart, static_cast<std::int64_t>(bluez::bluetoothError(*error))));
  }
  // ready_ is atomic because other threads read it; TX is now published.
  ready_ = true;
  advertise();
}

void Host::advertise() {
  // Set before the call so a stop during it unregisters the advertisement; cleared if the call
  // could not be sent.
  advertisementRequested_ = true;
  if (callAdapter(bluez::kAdvertisingManager, "RegisterAdvertisement", advertisementPath_, &Host::onAdvertising) < 0) {
    advertisementRequested_ = false;
    fail(kCouldntStart);
  }
}

void Host::onAdvertising(sd_bus_message* reply) {
  if (stopped_) return;
  const sd_bus_error* error = replyError(reply);
  if (error == nullptr) {
    // The second number of the Advertising report is 1 when service data is advertised and 0 when
    // only the UUID is.
    const bool all = withServiceData_;
    gate_.deliver([&] { emit({Kind::Advertising, id_, all ? 1 : 0, std::nullopt, std::nullopt}); });
    return;
  }
  advertisementRequested_ = false;
  // The service data does not fit this adapter's advertisements: advertise the service UUID alone.
  if (withServiceData_ && sd_bus_error_has_name(error, "org.bluez.Error.InvalidLength")) {
    withServiceData_ = false;
    // The retry reads withServiceData_ through the getters, so it lists the UUID with empty
    // service data; a second InvalidLength then goes to fail.
    return advertise();
  }
  fail(why(kCouldntAdvertise, static_cast<std::int64_t>(bluez::bluetoothError(*error))));
}

void Host::released() {
  // Only an advertisement still counted as registered turns into a failure; a Release after stop
  // or after a failed registration is ignored.
  if (stopped_ || !advertisementRequested_) return;
  advertisementRequested_ = false;
  fail(why(kCouldntAdvertise, static_cast<std::int64_t>(bluez::BluetoothError::RadioNotAvailable)));
}

bool Host::fromBluez(sd_bus_message* call) const {
  const char* sender = sd_bus_message_get_sender(call);
  // Also false before onBluezOwner has recorded an owner, so early calls are denied.
  return sender != nullptr && !bluezOwner_.empty() && bluezOwner_ == sender;
}

void Host::written(const std::string& client, std::int64_t offset, Bytes value) {
  // Parts of a long write (non-zero offset) are acknowledged but not reported.
  if (stopped_ || client.empty() || offset != 0) return;
  // value is moved into the report; client is the device's object path.
  gate_.deliver([&] { emit({Kind::Written, id_, 0, client, std::move(value)}); });
}

void Host::subscribe(const std::string& client, int fd) {
  std::weak_ptr<Host> weak = weak_from_this();
  // Serials come from one counter per host: if a client's socket had serial 3 and it subscribes
  // again as serial 4, the late hang-up of socket 3 is ignored by unsubscribed.
  const std::uint64_t serial = ++channelSerial_;
  // The hang-up is posted to the loop instead of calling unsubscribed directly, since that erases
  // the channel whose callback is running.
  auto channel = std::make_unique<NotifyChannel>(BusLoop::get().events(), fd, [weak, client, serial] {
    BusLoop::get().post([weak, client, serial] {
      if (auto self = weak.lock()) self->unsubscribed(client, serial);
    });
  });
  // A client subscribing again replaces its old socket without a report in between.
  channels_[client] = Subscriber{std::move(channel), serial};
  bool added = false;
  {
    std::lock_guard lock(clientsLock_);
    // Only a client's first subscription is reported; a replacement isn't.
    added = clients_.insert(client).second;
  }
  if (added) gate_.deliver([&] { emit({Kind::Subscription, id_, 1, client, std::nullopt}); });
}

void Host::unsubscribed(const std::string& client, std::uint64_t serial) {
  auto it = channels_.find(client);
  // A stale serial means the socket was already replaced, and the current subscription stays.
  if (it == channels_.end() || it->second.serial != serial) return;
  channels_.erase(it);
  {
    std::lock_guard lock(clientsLock_);
    clients_.erase(client);
  }
  gate_.deliver([&] { emit({Kind::Subscription, id_, 0, client, std::nullopt}); });
}

void Host::notify(const std::string& client, Bytes data) {
  std::weak_ptr<Host> weak = weak_from_this();
  // done reports Notified both after a send and when the client has no channel, so each notify
  // yields one report.
  auto done = [weak, client] {
    auto self = weak.lock();
    if (self) self->gate_.deliver([&] { emit({Kind::Notified, self->id_, 0, client, std::nullopt}); });
  };
  auto it = channels_.find(client);
  if (it == channels_.end()) return done();
  it->second.channel->send(std::move(data), std::move(done));
}

void Host::stop() {
  // stopped_ makes pending reply callbacks return early.
  stopped_ = true;
  ready_ = false;
  sd_bus* bus = BusLoop::get().bus();
  if (bus != nullptr) {
    // The unregister calls don't wait for an answer; their replies are ignored.
    if (advertisementRequested_)
      callMethod(bus, bluez::kName, adapterPath_.c_str(), bluez::kAdvertisingManager, "UnregisterAdvertisement",
                 [this](sd_bus_message* call) { return sd_bus_message_append(call, "o", advertisementPath_.c_str()); },
                 [](sd_bus_message*) {});
    if (applicationRequested_)
      callMethod(bus, bluez::kName, adapterPath_.c_str(), bluez::kGattManager, "UnregisterApplication",
                 [this](sd_bus_message* call) { return sd_bus_message_append(call, "o", appPath_.c_str()); },
                 [](sd_bus_message*) {});
  }
  advertisementRequested_ = applicationRequested_ = false;
  // Clearing channels_ drops the subscribers without any Subscription report; resetting the slots
  // then releases the exported objects.
  channels_.clear();
  advertisement_.reset();
  tx_.reset();
  rx_.reset();
  service_.reset();
  objectManager_.reset();
  // clients_ is cleared under the lock, so subscribed() on other threads sees no client
  // afterwards.
  std::lock_guard lock(clientsLock_);
  clients_.clear();
}

}  // namespace solvane::ble
