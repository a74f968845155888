/*
 * Decodes D-Bus messages into the Value, Properties and Objects maps using sd-bus's container
 * enter and exit calls. Nested dictionaries share one template that enters the array, loops over
 * its entries, reads each key and hands the value to a callback. readObjects calls readInterfaces,
 * which calls readProperties, which calls readVariant, matching the signature a{oa{sa{sv}}}.
 * Variants of known shapes become Value alternatives; others are skipped and stored as monostate,
 * so the read position stays in step.
 */
#include "bus_values.h"

#include <cstring>

namespace solvane::ble {
namespace {

// Leaves the container entered with a successful enter, whatever happened inside.
class Container {
 public:
  // sd_bus_message_enter_container returns more than 0 when entered, 0 when the read position
  // holds nothing more to enter, and a negative errno on a shape mismatch.
  Container(sd_bus_message* message, char type, const char* contents)
      : message_(message), entered_(sd_bus_message_enter_container(message, type, contents)) {}
  ~Container() {
    // Exiting only after a successful enter lets early returns still leave the message positioned
    // after the container.
    if (entered_ > 0) sd_bus_message_exit_container(message_);
  }
  int entered() const { return entered_; }

 private:
  sd_bus_message* message_;
  int entered_;
};

int readBytes(sd_bus_message* message, Bytes& bytes) {
  const void* data = nullptr;
  size_t size = 0;
  // The returned pointer points into the message, so the bytes are copied out at once.
  int r = sd_bus_message_read_array(message, 'y', &data, &size);
  if (r < 0) return r;
  const auto* begin = static_cast<const std::uint8_t*>(data);
  bytes.assign(begin, begin + size);
  return 0;
}

// A dictionary a{<key><value>}: `readValue(key)` reads each entry's value.
template <class ReadValue>
int readDictionary(sd_bus_message* message, char key, const char* value, ReadValue readValue) {
  // Example: key 's' and value "v" give the entry shape "sv" and the array shape "{sv}".
  const std::string entryShape = std::string(1, key) + value;
  Container array(message, 'a', ("{" + entryShape + "}").c_str());
  // A dictionary that is absent at this position counts as a wrong shape.
  if (array.entered() <= 0) return array.entered() < 0 ? array.entered() : -EBADMSG;
  for (;;) {
    Container entry(message, 'e', entryShape.c_str());
    // At the end of the array, enter returns 0, so the loop ends with success; any other exit is
    // an error.
    if (entry.entered() <= 0) return entry.entered();
    const char* name = nullptr;
    // Keys of type 's' or 'o' come back as a C string that the callbacks copy into map keys.
    int r = sd_bus_message_read_basic(message, key, &name);
    if (r >= 0) r = readValue(name);
    if (r < 0) return r;
  }
}

// a{sv} whose values should be byte arrays; entries of any other shape are left out.
int readByteMap(sd_bus_message* message, ByteMap& map) {
  return readDictionary(message, 's', "v", [&](const char* key) {
    Value value;
    int r = readVariant(message, value);
    // Values that are not byte arrays are still read past, so r reports only read errors.
    if (auto* bytes = std::get_if<Bytes>(&value)) map[key] = std::move(*bytes);
    return r;
  });
}

int readInteger(sd_bus_message* message, char type, std::int64_t& out) {
  // The union is wide enough for any integer type, and the zeroing clears the bytes a narrower
  // read leaves untouched.
  union {
    std::uint8_t y;
    std::int16_t n;
    std::uint16_t q;
    std::int32_t i;
    std::uint32_t u;
    std::int64_t x;
  } raw{};
  int r = sd_bus_message_read_basic(message, type, &raw);
  if (r < 0) return r;
  switch (type) {
    case 'y': out = raw.y; break;
    case 'n': out = raw.n; break;
    case 'q': out = raw.q; break;
    case 'i': out = raw.i; break;
    case 'u': out = raw.u; break;
    // Both 'x' and 't' land here; a 't' value is taken as a signed 64-bit number.
    default: out = raw.x; break;
  }
  return 0;
}

}  // namespace

int readStrings(sd_bus_message* message, std::vector<std::string>& strings) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(message, &type, &contents);
  if (r < 0) return r;
  // Only "as" and "ao" are accepted, and the message is left unread on a mismatch.
  if (type != 'a' || contents == nullptr || (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0))
    return -EBADMSG;
  Container array(message, 'a', contents);
  if (array.entered() < 0) return array.entered();
  const char* item = nullptr;
  while ((r = sd_bus_message_read_basic(message, contents[0], &item)) > 0) strings.emplace_back(item);
  return r;
}

int readVariant(sd_bus_message* message, Value& value) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(message, &type, &contents);
  if (r < 0) return r;
  // For a variant, peeking yields the signature of its contents, which selects the branch below.
  if (type != 'v' || contents == nullptr) return -EBADMSG;
  Container variant(message, 'v', contents);
  if (variant.entered() < 0) return variant.entered();
  const std::string shape = contents;
  if (shape == "b") {
    int flag = 0;
    r = sd_bus_message_read_basic(message, 'b', &flag);
    value = flag != 0;
  } else if (shape.size() == 1 && std::strchr("ynqiuxt", shape[0]) != nullptr) {
    std::int64_t number = 0;
    r = readInteger(message, shape[0], number);
    value = number;
  } else if (shape == "s" || shape == "o") {
    const char* text = nullptr;
    r = sd_bus_message_read_basic(message, shape[0], &text);
    if (r >= 0) value = std::string(text);
  } else if (shape == "as" || shape == "ao") {
    std::vector<std::string> strings;
    r = readStrings(message, strings);
    value = std::move(strings);
  } else if (shape == "ay") {
    Bytes bytes;
    r = readBytes(message, bytes);
    value = std::move(bytes);
  } else if (shape == "a{sv}") {
    ByteMap map;
    r = readByteMap(message, map);
    value = std::move(map);
  } else {
    // Unknown shapes are skipped so that the next dictionary entry is still read from the right
    // place.
    r = sd_bus_message_skip(message, contents);
    value = std::monostate{};
  }
  // Positive success results from sd-bus are folded to 0.
  return r < 0 ? r : 0;
}

int readProperties(sd_bus_message* message, Properties& properties) {
  return readDictionary(message, 's', "v",
                        [&](const char* name) { return readVariant(message, properties[name]); });
}

int readInterfaces(sd_bus_message* message, Interfaces& interfaces) {
  return readDictionary(message, 's', "a{sv}",
                        [&](const char* name) { return readProperties(message, interfaces[name]); });
}

int readObjects(sd_bus_message* message, Objects& objects) {
  // Object-manager keys are object paths, read as 'o'.
  return readDictionary(message, 'o', "a{sa{sv}}",
                        [&](const char* path) { return readInterfaces(message, objects[path]); });
}

int readChanged(sd_bus_message* signal, Properties& changed) {
  const char* interface = nullptr;
  // The interface name comes first in the signal and is read only to reach the changed-properties
  // dictionary.
  int r = sd_bus_message_read_basic(signal, 's', &interface);
  return r < 0 ? r : readProperties(signal, changed);
}

}  // namespace solvane::ble
