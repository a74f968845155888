#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace solvane::ble {

using Bytes = std::vector<std::uint8_t>;

// What the listener hears: event(kind, a, b, text, data).
enum class Kind : int {
  Radio = 1,          // b: 0 no LE radio, 1 present but off, 2 on
  HostFailed = 10,    // a host id, text the reason
  Advertising = 11,   // a host id, b 1 with all data, 0 without the service data
  Subscription = 12,  // a host id, b 1 subscribed / 0 left, text the client device id
  Written = 13,       // a host id, text the client device id, data the bytes
  Notified = 14,      // a host id, text the client device id
  HostSeen = 20,      // a scan id, b the address, text the name, data the service data payload
  ScanFailed = 21,    // a scan id, text the reason
  Connected = 30,     // a link id, b the maximum PDU size
  PduChanged = 31,    // a link id, b the maximum PDU size
  Notification = 32,  // a link id, data the bytes
  WriteDone = 33,     // a link id
  Closed = 34,        // a link id, text the reason
};

struct Event {
  Kind kind;
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::optional<std::string> text;  // UTF-8; null on the Java side when absent
  std::optional<Bytes> data;
};

}  // namespace solvane::ble
