#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace solvane::ble {

// The library's one event-loop thread with its system-bus connection. Everything that touches the
// bus runs on this thread; other threads hand work over with post() or run().
class BusLoop {
 public:
  // The loop, started on first use. Any thread.
  static BusLoop& get();
  // Runs the work posted so far, stops the loop, joins its thread and closes the bus; the next
  // get() starts a new loop. Not from the loop thread, and not while another thread uses the loop.
  static void shutdown();

  // Any thread: runs `task` on the loop thread, in the order posted.
  void post(std::function<void()> task);

  // Any thread: runs `task` on the loop thread and waits for its result (at once when called there).
  template <class Task>
  auto run(Task task) -> decltype(task()) {
    if (onLoopThread()) return task();
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    post([&packaged] { packaged(); });
    return result.get();
  }

  bool onLoopThread() const { return std::this_thread::get_id() == loopId_.load(); }

  // Loop thread only: the system bus, connected (again) when needed; null when there is none, with
  // the negative errno of the failed connection in *error.
  sd_bus* bus(int* error = nullptr);
  // Loop thread only.
  sd_event* events() const { return events_; }

  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

 private:
  BusLoop();
  ~BusLoop();
  void loop();
  void runPosted();

  int wakeFd_ = -1;
  std::mutex tasksLock_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<std::thread::id> loopId_;
  sd_event* events_ = nullptr;
  sd_bus* bus_ = nullptr;
  bool stopping_ = false;  // loop thread only
  std::thread thread_;
};

}  // namespace solvane::ble
