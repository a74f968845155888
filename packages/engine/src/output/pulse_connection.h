#pragma once

#include <pulse/pulseaudio.h>

#include "output/monotonic.h"

namespace solvane {

// One private connection to the sound server, driven by the calling thread's own main loop.
// Not shared between threads, except wakeUp().
class PulseConnection {
 public:
  PulseConnection();
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects (never spawning a server); 0 or the server's error code.
  int connect(const char* clientName, double timeoutMicros);
  // Runs the loop until done() or `deadline` (monotonic µs); false on timeout or loop failure.
  template <class Done>
  bool runUntil(Done done, double deadline);
  // Runs an operation to completion, then releases it; false if it did not complete in time.
  bool finish(pa_operation* operation, double timeoutMicros);
  // One pass of the loop: waits at most timeoutMicros for events, then dispatches them.
  bool iterate(double timeoutMicros);
  // Any thread: interrupts the wait in iterate().
  void wakeUp() { pa_mainloop_wakeup(loop_); }

  pa_context* context() const { return context_; }
  int error() const { return context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL; }

 private:
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
};

template <class Done>
bool PulseConnection::runUntil(Done done, double deadline) {
  while (!done()) {
    const double left = deadline - monotonicMicros();
    if (left <= 0 || !iterate(left)) return false;
  }
  return true;
}

}  // namespace solvane
