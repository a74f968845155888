#pragma once

#include <mutex>

namespace solvane::ble {

// Lets the reports of one host, scan or link through until it is stopped. Closing waits for a
// report of the same object that another thread is delivering, so nothing arrives once the stop
// call has returned; the listener may stop the object from inside one of its reports (same thread).
// Callers must not stop an object while holding a lock that its listener takes.
class ReportGate {
 public:
  // Runs `report` unless the gate is closed; true if it ran.
  template <class Report>
  bool deliver(Report&& report) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    report();
    return true;
  }

  // Closes the gate and runs `last` as its final report; only the first close does anything.
  template <class Report>
  bool closeWith(Report&& last) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    closed_ = true;
    last();
    return true;
  }

  bool close() {
    return closeWith([] {});
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::recursive_mutex mutex_;
  bool closed_ = false;
};

}  // namespace solvane::ble
