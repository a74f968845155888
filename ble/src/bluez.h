#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bus_values.h"

// BlueZ, the Linux Bluetooth daemon, as this library meets it on the system bus.
namespace solvane::ble::bluez {

inline constexpr const char* kName = "org.bluez";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kGattManager = "org.bluez.GattManager1";
inline constexpr const char* kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
inline constexpr const char* kGattService = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr const char* kAdvertisement = "org.bluez.LEAdvertisement1";
inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The ATT MTU BlueZ uses until a larger one is exchanged.
inline constexpr std::int64_t kDefaultMtu = 23;

// The adapter that stands for the machine's Bluetooth radio.
struct Adapter {
  std::string path;
  bool powered = false;
  bool lowEnergy = false;   // can scan and connect
  bool peripheral = false;  // can also advertise and serve GATT
};

// The default adapter among BlueZ's objects: the lowest-numbered hciN.
std::optional<Adapter> defaultAdapter(const Objects& objects);

// Fetches all of BlueZ's objects; `done` gets 0 and the objects, or a negative errno (also when the
// call could not be sent, so `done` always runs). Loop thread only.
void fetchObjects(sd_bus* bus, std::function<void(int error, const Objects& objects)> done);

// Bluetooth error values as the JVM knows them from the other platform's radio API.
enum class BluetoothError : std::int64_t {
  RadioNotAvailable = 1,
  ResourceInUse = 2,
  DeviceNotConnected = 3,
  OtherError = 4,
  DisabledByPolicy = 5,
  NotSupported = 6,
};

// The Bluetooth error a BlueZ error reply stands for.
BluetoothError bluetoothError(const sd_bus_error& error);
// The code a failed call reports: the Bluetooth error for an error reply from BlueZ, else the
// negative errno (as the other platform reports the negative HRESULT of a failed call).
std::int64_t failureCode(const sd_bus_error& error);

// "AA:BB:CC:DD:EE:FF" as a 48-bit number, or nothing for anything else.
std::optional<std::uint64_t> parseAddress(std::string_view text);
std::string formatAddress(std::uint64_t address);

// Whether `path` is `parent` itself or lies below it.
bool isUnder(std::string_view path, std::string_view parent);

}  // namespace solvane::ble::bluez
