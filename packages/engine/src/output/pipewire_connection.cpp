/*
 * Sets up and tears down one client connection. The constructor makes and enters a loop; connect
 * builds a real-time context on it and connects the core; iterate runs one bounded pass; and the
 * core's error event records the end of the connection for lost() to report. The destructor undoes
 * these in reverse order.
 */
#include "output/pipewire_connection.h"

#include <algorithm>
#include <cerrno>

#include "output/pipewire_backend.h"

namespace solvane {

PipewireConnection::PipewireConnection() {
  startPipewire();
  loop_ = pw_loop_new(nullptr);
  if (loop_ != nullptr) pw_loop_enter(loop_);
  coreEvents_.version = PW_VERSION_CORE_EVENTS;
  coreEvents_.error = onError;
}

PipewireConnection::~PipewireConnection() {
  if (core_ != nullptr) {
    spa_hook_remove(&coreHook_);
    pw_core_disconnect(core_);
  }
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) {
    pw_loop_leave(loop_);
    pw_loop_destroy(loop_);
  }
}

int PipewireConnection::connect() {
  // A loop the constructor failed to create leaves nothing to connect on.
  if (loop_ == nullptr) return -ENOMEM;
  // The real-time client configuration: the data thread asks for real-time scheduling.
  context_ = pw_context_new(loop_, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (context_ == nullptr) return -errno;
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) return -errno;
  pw_core_add_listener(core_, &coreHook_, &coreEvents_, this);
  return 0;
}

void PipewireConnection::iterate(double timeoutMicros) {
  // Rounds down to whole milliseconds and adds one, so a pass always waits at least 1 ms. For
  // example, 2500 µs waits 3 ms and 0 waits 1 ms. The clamp keeps the int conversion in range.
  pw_loop_iterate(loop_, static_cast<int>(std::clamp(timeoutMicros, 0.0, 1e9) / 1000) + 1);
}

void PipewireConnection::onError(void* self, uint32_t id, int, int res, const char*) {
  // An error on the core itself is the connection's end (the daemon went away).
  if (id == PW_ID_CORE) static_cast<PipewireConnection*>(self)->lost_ = res < 0 ? res : -EPIPE;
}

}  // namespace solvane
