#pragma once

#include <systemd/sd-event.h>

#include <deque>
#include <functional>
#include <utility>

#include "events.h"

namespace solvane::ble {

// One subscribed client's notification socket; BlueZ holds the other end and sends what arrives to
// that client alone. Notifications leave in order; the socket closing means the client left.
// Loop thread only.
class NotifyChannel {
 public:
  using Done = std::function<void()>;

  // Takes `fd`. `closed` runs once when BlueZ closes its end; it must not destroy the channel itself.
  NotifyChannel(sd_event* events, int fd, std::function<void()> closed);
  // Closes the socket; notifications still waiting complete (unsent).
  ~NotifyChannel();
  NotifyChannel(const NotifyChannel&) = delete;
  NotifyChannel& operator=(const NotifyChannel&) = delete;

  // Sends `data` as one notification; `done` runs when it has left or failed. An empty value cannot
  // cross the socket (BlueZ reads an empty message as the end), so it completes unsent.
  void send(Bytes data, Done done);

 private:
  static int onReady(sd_event_source* source, int fd, std::uint32_t events, void* self);
  bool trySend(const Bytes& data);  // false: the socket is full
  void flush();
  void hangUp();
  void failPending();

  int fd_;
  sd_event_source* source_ = nullptr;
  std::deque<std::pair<Bytes, Done>> pending_;
  std::function<void()> closed_;
  bool open_ = true;
};

}  // namespace solvane::ble
