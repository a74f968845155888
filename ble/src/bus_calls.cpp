/*
 * Wraps sd-bus asynchronous calls and signal matches so that their handlers are heap-allocated
 * std::function objects passed as slot userdata. Each slot made here gets a destroy callback that
 * deletes its handler, so a handler lives exactly as long as its slot. The slot then goes either
 * to the caller's Slot or, for calls, becomes floating so the bus owns it until the reply.
 */
#include "bus_calls.h"

namespace solvane::ble {
namespace {

// Always returns 0: failures are the handler's to deal with, not sd-bus's.
int dispatch(sd_bus_message* message, void* userdata, sd_bus_error*) {
  // A copy: the handler may release the last reference to the slot that owns the original.
  MessageHandler handler = *static_cast<MessageHandler*>(userdata);
  handler(message);
  return 0;
}

void destroyHandler(void* userdata) { delete static_cast<MessageHandler*>(userdata); }

// The slot made with `handler` as its userdata frees the handler when it goes.
void own(sd_bus_slot* slot) { sd_bus_slot_set_destroy_callback(slot, destroyHandler); }

}  // namespace

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot already held is released, freeing its handler, before the other one is taken over.
    reset();
    slot_ = other.slot_;
    other.slot_ = nullptr;
  }
  return *this;
}

// sd_bus_slot_unref accepts null and returns null, so slot_ always ends empty.
void Slot::reset() { slot_ = sd_bus_slot_unref(slot_); }

int callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
               const Arguments& arguments, MessageHandler done, Slot* slot) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, destination, path, interface, member);
  // Arguments are appended only when the message was created.
  if (r >= 0 && arguments) r = arguments(call);
  sd_bus_slot* made = nullptr;
  auto* handler = new MessageHandler(std::move(done));
  // A timeout of 0 selects sd-bus's default method-call timeout.
  if (r >= 0) r = sd_bus_call_async(bus, &made, call, dispatch, handler, 0);
  sd_bus_message_unref(call);
  // When nothing was sent, there is no slot yet, so the handler is deleted here rather than by the
  // destroy callback.
  if (r < 0) {
    delete handler;
    return r;
  }
  // Set before the slot is handed out, so whichever path releases it also frees the handler.
  own(made);
  if (slot != nullptr) {
    *slot->out() = made;
  } else {
    // Floating: the bus keeps the slot alive until the reply arrives, then frees it along with the
    // handler.
    sd_bus_slot_set_floating(made, 1);
    sd_bus_slot_unref(made);
  }
  return 0;
}

int addMatch(sd_bus* bus, const std::string& rule, MessageHandler handler, Slot& slot) {
  auto* owned = new MessageHandler(std::move(handler));
  sd_bus_slot* made = nullptr;
  int r = sd_bus_add_match(bus, &made, rule.c_str(), dispatch, owned);
  if (r < 0) {
    delete owned;
    return r;
  }
  own(made);
  *slot.out() = made;
  return 0;
}

// Example: ("org.bluez", kProperties, "PropertiesChanged", "path='/a'") gives
// type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='/a'.
std::string signalRule(const char* sender, const char* interface, const char* member, const std::string& extra) {
  std::string rule = "type='signal',sender='";
  rule += sender;
  rule += "',interface='";
  rule += interface;
  rule += "',member='";
  rule += member;
  rule += "'";
  if (!extra.empty()) rule += "," + extra;
  return rule;
}

const sd_bus_error* replyError(sd_bus_message* reply) {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  return error != nullptr && sd_bus_error_is_set(error) ? error : nullptr;
}

}  // namespace solvane::ble
