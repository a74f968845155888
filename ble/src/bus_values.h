#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "events.h"

// Property values read from the bus into plain types. The values come from BlueZ but carry what
// other machines sent over the air: a value of an unexpected type is kept as "unknown", never an error.
namespace solvane::ble {

using ByteMap = std::map<std::string, Bytes>;  // a{sv} whose values are byte arrays (service data)
using Value = std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>, Bytes, ByteMap>;
using Properties = std::map<std::string, Value>;
using Interfaces = std::map<std::string, Properties>;
using Objects = std::map<std::string, Interfaces>;

// Each reads one value of the named shape at the message's read position and returns a negative
// errno when the message is not of that shape.
int readVariant(sd_bus_message* message, Value& value);  // v
int readProperties(sd_bus_message* message, Properties& properties);  // a{sv}
int readInterfaces(sd_bus_message* message, Interfaces& interfaces);  // a{sa{sv}}
int readObjects(sd_bus_message* message, Objects& objects);  // a{oa{sa{sv}}}
int readStrings(sd_bus_message* message, std::vector<std::string>& strings);  // as
// A PropertiesChanged signal's changed properties (its interface name read past).
int readChanged(sd_bus_message* signal, Properties& changed);

// The property `name` if it is present with type T, else null.
template <class T>
const T* property(const Properties& properties, const std::string& name) {
  auto it = properties.find(name);
  return it == properties.end() ? nullptr : std::get_if<T>(&it->second);
}

}  // namespace solvane::ble
