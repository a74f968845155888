/*
 * Reads BlueZ's object tree and translates its values. It picks the default adapter and its
 * abilities from GetManagedObjects output and fetches that output asynchronously. It maps error
 * replies to reported codes, converts between colon-separated address text and 48-bit numbers, and
 * tests object path ancestry.
 */
#include "bluez.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bus_calls.h"

namespace solvane::ble::bluez {
namespace {

bool hasRole(const Properties& adapter, const char* role) {
  const auto* roles = property<std::vector<std::string>>(adapter, "Roles");
  // A missing Roles property, or one that is not a string array, counts as not having the role.
  return roles != nullptr && std::find(roles->begin(), roles->end(), role) != roles->end();
}

// hci2 before hci10.
bool adapterBefore(const std::string& a, const std::string& b) {
  // Example: "/org/bluez/hci2" (15 characters) sorts before "/org/bluez/hci10" (16); equal lengths
  // compare as text, so hci3 comes before hci7.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::optional<Adapter> defaultAdapter(const Objects& objects) {
  std::optional<Adapter> found;
  for (const auto& [path, interfaces] : objects) {
    auto adapter = interfaces.find(kAdapter);
    if (adapter == interfaces.end()) continue;
    // The map walks paths in plain text order, so hci10 is seen before hci2 and is then replaced
    // by it.
    if (found && !adapterBefore(path, found->path)) continue;
    const Properties& properties = adapter->second;
    const bool* powered = property<bool>(properties, "Powered");
    // Powered is false when the property is missing or not a bool. Peripheral also needs both
    // managers on the adapter's own object.
    found = Adapter{path, powered != nullptr && *powered,
                    hasRole(properties, "central") || hasRole(properties, "peripheral"),
                    hasRole(properties, "peripheral") && interfaces.count(kAdvertisingManager) != 0 &&
                        interfaces.count(kGattManager) != 0};
  }
  return found;
}

void fetchObjects(sd_bus* bus, std::function<void(int error, const Objects& objects)> done) {
  // On an error reply, done gets the negative errno and an empty object map.
  auto handler = [done](sd_bus_message* reply) {
    Objects objects;
    int r = 0;
    if (const sd_bus_error* error = replyError(reply))
      r = -sd_bus_error_get_errno(error);
    else
      r = readObjects(reply, objects);
    done(r, objects);
  };
  int r = callMethod(bus, kName, "/", kObjectManager, "GetManagedObjects", nullptr, handler);
  // When sending fails, callMethod never calls the handler, so done is called here synchronously
  // and still runs exactly once.
  if (r < 0) done(r, {});
}

BluetoothError bluetoothError(const sd_bus_error& error) {
  static constexpr struct {
    const char* name;
    BluetoothError value;
  } kErrors[] = {
      {"org.bluez.Error.NotReady", BluetoothError::RadioNotAvailable},
      {"org.bluez.Error.InProgress", BluetoothError::ResourceInUse},
      {"org.bluez.Error.AlreadyExists", BluetoothError::ResourceInUse},
      {"org.bluez.Error.Busy", BluetoothError::ResourceInUse},
      {"org.bluez.Error.NotConnected", BluetoothError::DeviceNotConnected},
      {"org.bluez.Error.NotAuthorized", BluetoothError::DisabledByPolicy},
      {"org.bluez.Error.NotPermitted", BluetoothError::DisabledByPolicy},
      {"org.bluez.Error.NotSupported", BluetoothError::NotSupported},
  };
  // A null name and any unlisted name both fall through to OtherError.
  for (const auto& known : kErrors)
    if (error.name != nullptr && std::strcmp(error.name, known.name) == 0) return known.value;
  return BluetoothError::OtherError;
}

std::int64_t failureCode(const sd_bus_error& error) {
  // Only names under "org.bluez." become Bluetooth codes (NotReady gives 1). Errors from the bus
  // itself become the negative errno sd-bus derives from the name.
  if (error.name != nullptr && std::strncmp(error.name, "org.bluez.", 10) == 0)
    return static_cast<std::int64_t>(bluetoothError(error));
  return -sd_bus_error_get_errno(&error);
}

std::optional<std::uint64_t> parseAddress(std::string_view text) {
  // 17 characters are six pairs of hex digits and five colons.
  if (text.size() != 17) return std::nullopt;
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Positions 2, 5, 8, 11 and 14 must be colons.
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
      continue;
    }
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // Each digit shifts in 4 bits, so "01:23:45:67:89:ab" becomes 0x0123456789AB; either letter
    // case is accepted.
    address = address << 4 | static_cast<std::uint64_t>(digit);
  }
  return address;
}

std::string formatAddress(std::uint64_t address) {
  char text[18];
  // Prints only the low 48 bits in uppercase, inverting parseAddress; the 18-byte buffer holds 17
  // characters plus the terminator.
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(address >> 40 & 0xff),
                unsigned(address >> 32 & 0xff), unsigned(address >> 24 & 0xff), unsigned(address >> 16 & 0xff),
                unsigned(address >> 8 & 0xff), unsigned(address & 0xff));
  return text;
}

bool isUnder(std::string_view path, std::string_view parent) {
  // Example: "/org/bluez/hci0/dev_1" lies under "/org/bluez/hci0", but "/org/bluez/hci01" does
  // not.
  return path.size() >= parent.size() && path.substr(0, parent.size()) == parent &&
         (path.size() == parent.size() || path[parent.size()] == '/');
}

}  // namespace solvane::ble::bluez
