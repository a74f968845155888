#include "event_channel.h"

#include <mutex>

namespace solvane::ble {
namespace {

std::mutex listenerLock;
// Shared so that a report in flight keeps the listener alive while it is being removed.
std::shared_ptr<Listener>& current() {
  static auto* listener = new std::shared_ptr<Listener>;  // never destroyed: reports may race process exit
  return *listener;
}

}  // namespace

bool installListener(std::unique_ptr<Listener> listener) {
  std::lock_guard lock(listenerLock);
  if (current() || !listener) return false;
  current() = std::move(listener);
  return true;
}

void removeListener() {
  std::lock_guard lock(listenerLock);
  current().reset();
}

void emit(const Event& event) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(listenerLock);
    listener = current();
  }
  if (listener) listener->event(event);
}

}  // namespace solvane::ble
