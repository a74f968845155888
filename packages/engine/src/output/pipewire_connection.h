#pragma once

#include <pipewire/pipewire.h>

#include "output/monotonic.h"

namespace solvane {

// One private connection to the PipeWire daemon, driven by the thread that made it: its loop, a
// context with its own data thread (real-time where the system allows it), and the core.
class PipewireConnection {
 public:
  PipewireConnection();
  ~PipewireConnection();
  PipewireConnection(const PipewireConnection&) = delete;
  PipewireConnection& operator=(const PipewireConnection&) = delete;

  // 0 or a negative errno value.
  int connect();
  // Runs the loop until done() or `deadline` (monotonic µs); false on timeout.
  template <class Done>
  bool runUntil(Done done, double deadline);
  // One pass of the loop: waits at most timeoutMicros for events, then dispatches them.
  void iterate(double timeoutMicros);

  pw_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }
  // The error that ended the connection (a negative errno value), 0 while it holds.
  int lost() const { return lost_; }

 private:
  static void onError(void* self, uint32_t id, int seq, int res, const char* message);

  pw_loop* loop_;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreHook_{};
  pw_core_events coreEvents_{};
  int lost_ = 0;
};

template <class Done>
bool PipewireConnection::runUntil(Done done, double deadline) {
  while (!done()) {
    const double left = deadline - monotonicMicros();
    if (left <= 0) return false;
    iterate(left);
  }
  return true;
}

}  // namespace solvane
