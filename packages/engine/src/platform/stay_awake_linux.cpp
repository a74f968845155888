// Staying awake on Linux: Windows keeps an execution-state request per thread; here one
// SleepInhibitor serves the process and is held while any thread's request is on.
#include <mutex>

#include "platform/sleep_inhibitor.h"
#include "platform/stay_awake.h"

namespace solvane {

namespace {

class Requests {
 public:
  void add() {
    std::lock_guard<std::mutex> hold(lock_);
    if (holders_++ == 0) inhibitor_.hold();
  }
  void remove() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--holders_ == 0) inhibitor_.release();
  }

 private:
  std::mutex lock_;
  int holders_ = 0;
  SleepInhibitor inhibitor_;
};

// Never destroyed: threads may still end (and drop their requests) while the process exits.
Requests& requests() {
  static Requests* const all = new Requests;
  return *all;
}

struct ThreadRequest {
  uint32_t state = 0;
  ~ThreadRequest() {
    if ((state & kAwakeSystem) != 0) requests().remove();
  }
};

thread_local ThreadRequest request;

}  // namespace

uint32_t stayAwake(bool on) {
  const uint32_t previous = request.state;
  const bool was = (previous & kAwakeSystem) != 0;
  if (on && !was) requests().add();
  if (!on && was) requests().remove();
  request.state = on ? kAwakeContinuous | kAwakeSystem | kAwakeDisplay : kAwakeContinuous;
  return previous;
}

}  // namespace solvane
