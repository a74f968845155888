/*
 * Sends notifications over a socket watched by the event loop, queueing them while the socket is
 * full. send writes directly only when nothing is waiting, so order is kept; otherwise it queues
 * and asks for EPOLLOUT, and onReady then drains the queue through flush and goes back to EPOLLIN
 * once it is empty. A hang-up or a zero-length read marks the channel closed, completes every
 * waiting notification unsent and runs the closed callback.
 */
#include "notify_channel.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace solvane::ble {

NotifyChannel::NotifyChannel(sd_event* events, int fd, std::function<void()> closed)
    : fd_(fd), closed_(std::move(closed)) {
  // If the watch cannot be added, source_ stays null and the calls that change its events are
  // skipped.
  if (sd_event_add_io(events, &source_, fd_, EPOLLIN, &NotifyChannel::onReady, this) < 0) source_ = nullptr;
}

NotifyChannel::~NotifyChannel() {
  sd_event_source_disable_unref(source_);
  close(fd_);
  failPending();
}

void NotifyChannel::send(Bytes data, Done done) {
  if (!open_ || data.empty()) {
    done();
    return;
  }
  if (pending_.empty() && trySend(data)) {
    done();
    return;
  }
  pending_.emplace_back(std::move(data), std::move(done));
  if (source_ != nullptr) sd_event_source_set_io_events(source_, EPOLLIN | EPOLLOUT);
}

bool NotifyChannel::trySend(const Bytes& data) {
  // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE in this process.
  ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // Anything but a full socket ends this notification: sent, or lost with the connection.
  return sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

void NotifyChannel::flush() {
  while (!pending_.empty() && trySend(pending_.front().first)) {
    Done done = std::move(pending_.front().second);
    pending_.pop_front();
    done();
  }
  if (pending_.empty() && source_ != nullptr) sd_event_source_set_io_events(source_, EPOLLIN);
}

void NotifyChannel::failPending() {
  // Moved out first so that a done callback which sends again finds an empty queue rather than the
  // one being walked.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [data, done] : pending) done();
}

void NotifyChannel::hangUp() {
  open_ = false;
  sd_event_source_set_enabled(source_, SD_EVENT_OFF);
  failPending();
  closed_();
}

int NotifyChannel::onReady(sd_event_source*, int fd, std::uint32_t events, void* self) {
  auto* channel = static_cast<NotifyChannel*>(self);
  if (events & (EPOLLHUP | EPOLLERR)) {
    channel->hangUp();
    return 0;
  }
  if (events & EPOLLIN) {
    // BlueZ writes only confirmations of indications here, which this service does not use.
    std::uint8_t drop[64];
    if (recv(fd, drop, sizeof drop, MSG_DONTWAIT) == 0) {
      channel->hangUp();
      return 0;
    }
  }
  if (events & EPOLLOUT) channel->flush();
  return 0;
}

}  // namespace solvane::ble
