/*
 * Holds sleep off in two independent ways. A logind block lock is requested over a short-lived
 * system bus connection, and only a duplicate of the returned descriptor is kept. A screensaver
 * inhibit is requested over a session bus connection that stays open with its cookie. hold tries
 * each part only while that part is not held, so calling it again retries what failed and keeps
 * what is held. release closes the descriptor, then uninhibits and closes the session connection.
 */
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/log.h"
#include "platform/sleep_inhibitor.h"

namespace solvane {

namespace {

// sd_bus_set_method_call_timeout takes microseconds, so this is two seconds.
constexpr uint64_t kCallTimeout = 2000000;  // µs for a bus service to answer
constexpr const char* kWho = "Solvane";
constexpr const char* kWhy = "Playing music";

int connect(bool system, sd_bus*& bus) {
  const int result = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  if (result < 0) return result;
  sd_bus_set_method_call_timeout(bus, kCallTimeout);
  return 0;
}

// Logs a failure unless it is the one logged last time.
void note(int& last, int result, const char* what, const sd_bus_error* error) {
  // Successes do not reset `last`, so a failure that comes back after a success, with the same
  // code, is not logged again.
  if (result == last) return;
  last = result;
  // The D-Bus error text is preferred; otherwise the text for the negated errno code is used.
  const char* why = error != nullptr && sd_bus_error_is_set(error) ? error->message : std::strerror(-result);
  logLine("can't %s (%d: %s)", what, -result, why != nullptr ? why : "");
}

}  // namespace

void SleepInhibitor::hold() {
  if (lock_ < 0) {
    sd_bus* system = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = connect(true, system);
    if (result >= 0) {
      result = sd_bus_call_method(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle:sleep",
                                  kWho, kWhy, "block");
    }
    int fd = -1;
    // "h" reads a Unix file descriptor that stays owned by the reply message.
    if (result >= 0) result = sd_bus_message_read(reply, "h", &fd);
    // The descriptor belongs to the reply; the lock lasts as long as our own copy stays open.
    if (result >= 0 && (lock_ = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) result = -errno;
    if (result < 0) note(lockError_, result, "hold off sleep", &error);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // Closing the system bus does not end the lock, which lasts as long as lock_ stays open.
    sd_bus_flush_close_unref(system);
  }
  if (session_ == nullptr) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = connect(false, session_);
    if (result >= 0) {
      result = sd_bus_call_method(session_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                  "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", kWho, kWhy);
    }
    if (result >= 0) result = sd_bus_message_read(reply, "u", &cookie_);
    if (result < 0) {
      note(screensaverError_, result, "hold off the screensaver", &error);
      // sd_bus_flush_close_unref returns null, which resets session_ so the next hold tries again.
      session_ = sd_bus_flush_close_unref(session_);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
}

void SleepInhibitor::release() {
  if (lock_ >= 0) {
    close(lock_);
    lock_ = -1;
  }
  if (session_ != nullptr) {
    // The reply is ignored: closing the connection just after this ends the inhibit in any case.
    sd_bus_call_method(session_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", "UnInhibit", nullptr, nullptr, "u", cookie_);
    session_ = sd_bus_flush_close_unref(session_);
  }
}

}  // namespace solvane
