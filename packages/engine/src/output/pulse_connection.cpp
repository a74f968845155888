/*
 * Drives one PulseAudio context on a main loop owned by the connection. connect() and finish()
 * both spin that loop through runUntil() until their condition holds or a monotonic deadline
 * passes, and iterate() is the single loop pass they share. The context exists only after
 * connect() has been called; the destructor disconnects it when present and frees the loop in
 * every case.
 */
#include "output/pulse_connection.h"

#include <algorithm>

namespace solvane {

PulseConnection::PulseConnection() : loop_(pa_mainloop_new()) {}

PulseConnection::~PulseConnection() {
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_mainloop_free(loop_);
}

bool PulseConnection::iterate(double timeoutMicros) {
  // Turns microseconds into whole milliseconds, capped at 1e9 µs, plus one, so a sub-millisecond
  // remainder still waits instead of polling with zero; for example, 2500 µs gives 2 + 1 = 3 ms.
  const int timeout = static_cast<int>(std::clamp(timeoutMicros, 0.0, 1e9) / 1000) + 1;
  if (pa_mainloop_prepare(loop_, timeout) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

int PulseConnection::connect(const char* clientName, double timeoutMicros) {
  context_ = pa_context_new(pa_mainloop_get_api(loop_), clientName);
  if (context_ == nullptr) return PA_ERR_INTERNAL;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error();
  // The deadline starts after the connect request, so the timeout covers only the wait for the
  // context to settle.
  const double deadline = monotonicMicros() + timeoutMicros;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  const bool settled = runUntil(
      [&] {
        state = pa_context_get_state(context_);
        // PA_CONTEXT_IS_GOOD is false for failed and terminated states, so the wait also ends on
        // failure, and error() then reports it.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      deadline);
  if (!settled) return PA_ERR_TIMEOUT;
  return state == PA_CONTEXT_READY ? 0 : error();
}

bool PulseConnection::finish(pa_operation* operation, double timeoutMicros) {
  if (operation == nullptr) return false;
  const bool done = runUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                             monotonicMicros() + timeoutMicros);
  // An operation still running at the deadline is cancelled before its reference is dropped.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

}  // namespace solvane
