#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>

// Method calls and signal matches whose handlers are C++ callables. Loop thread only.
namespace solvane::ble {

// One sd-bus slot held by its owner: dropping it removes the match or exported object, or cancels
// the call. Drop slots from posted work, never from inside their own handler.
class Slot {
 public:
  Slot() = default;
  Slot(Slot&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
  Slot& operator=(Slot&& other) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { reset(); }

  void reset();
  sd_bus_slot** out() {
    reset();
    return &slot_;
  }
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  sd_bus_slot* slot_ = nullptr;
};

// Receives a method's reply (a return or an error) or a signal.
using MessageHandler = std::function<void(sd_bus_message*)>;
// Appends a call's arguments; returns a negative errno on failure.
using Arguments = std::function<int(sd_bus_message*)>;

// Calls `member`; `done` gets the reply exactly once, unless the call cannot be sent: then the
// negative errno is returned and `done` is never called. Held in `slot` when given (dropping the
// slot cancels the call), else owned by the bus until the reply.
int callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
               const Arguments& arguments, MessageHandler done, Slot* slot = nullptr);

// Delivers the signals that match `rule` to `handler` while `slot` is held.
int addMatch(sd_bus* bus, const std::string& rule, MessageHandler handler, Slot& slot);

// A match rule for signals that only the owner of `sender` (a well-known name) can send.
std::string signalRule(const char* sender, const char* interface, const char* member, const std::string& extra = {});

// The D-Bus error a reply carries, or null for a method return.
const sd_bus_error* replyError(sd_bus_message* reply);

}  // namespace solvane::ble
