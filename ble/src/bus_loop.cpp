#include "bus_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace solvane::ble {
namespace {

std::mutex instanceLock;
// Never destroyed at exit: the loop thread may still be running while static objects go away.
BusLoop* instance = nullptr;

}  // namespace

BusLoop& BusLoop::get() {
  std::lock_guard lock(instanceLock);
  if (instance == nullptr) instance = new BusLoop;
  return *instance;
}

void BusLoop::shutdown() {
  BusLoop* loop = nullptr;
  {
    std::lock_guard lock(instanceLock);
    loop = instance;
  }
  if (loop == nullptr) return;
  // The work still posted may reach for the loop: it stays the instance until its thread has ended.
  loop->post([loop] { loop->stopping_ = true; });
  loop->thread_.join();
  {
    std::lock_guard lock(instanceLock);
    instance = nullptr;
  }
  delete loop;
}

BusLoop::BusLoop() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { thread_ = std::thread([this] { loop(); }); }

BusLoop::~BusLoop() { close(wakeFd_); }

void BusLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasksLock_);
    tasks_.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  // A full counter still wakes the loop, so a failed write loses nothing.
  [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

void BusLoop::runPosted() {
  std::uint64_t count = 0;
  [[maybe_unused]] auto got = read(wakeFd_, &count, sizeof count);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(tasksLock_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    if (stopping_) break;
    task();
  }
}

void BusLoop::loop() {
  loopId_ = std::this_thread::get_id();
  sd_event_new(&events_);
  sd_event_add_io(
      events_, nullptr, wakeFd_, EPOLLIN,
      [](sd_event_source*, int, std::uint32_t, void* self) {
        static_cast<BusLoop*>(self)->runPosted();
        return 0;
      },
      this);
  while (!stopping_) sd_event_run(events_, UINT64_MAX);
  bus_ = sd_bus_flush_close_unref(bus_);
  events_ = sd_event_unref(events_);
}

sd_bus* BusLoop::bus(int* error) {
  if (bus_ != nullptr && sd_bus_is_open(bus_) <= 0) bus_ = sd_bus_flush_close_unref(bus_);
  if (bus_ == nullptr) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system_with_description(&bus, "solvane-ble");
    if (r >= 0) r = sd_bus_attach_event(bus, events_, SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) {
      sd_bus_unref(bus);
      if (error != nullptr) *error = r;
      return nullptr;
    }
    bus_ = bus;
  }
  return bus_;
}

}  // namespace solvane::ble
