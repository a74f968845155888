#pragma once

#include <memory>

#include "events.h"

// The one channel through which the library reports: a listener installed once, and emit().
namespace solvane::ble {

class Listener {
 public:
  virtual ~Listener() = default;
  // Called on the library's event-loop thread, or on a JVM thread that closes a link; possibly
  // concurrently with itself for different objects.
  virtual void event(const Event& event) = 0;
};

// Installs the listener; only the first call after loading (or after a shutdown) takes effect.
bool installListener(std::unique_ptr<Listener> listener);
// Forgets the listener (shutdown only); reports after this are dropped.
void removeListener();
// Reports to the listener; dropped before a listener is installed.
void emit(const Event& event);

}  // namespace solvane::ble
