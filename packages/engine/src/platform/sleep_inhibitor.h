#pragma once

#include <cstdint>

typedef struct sd_bus sd_bus;

namespace solvane {

// Holds the machine awake over D-Bus (sd-bus): systemd-logind's "idle:sleep" block lock, and the
// desktop's screensaver inhibit where the session bus offers one. Either may be missing; each is
// then skipped, with one log line per distinct failure. Not thread-safe: one owner.
class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  ~SleepInhibitor() { release(); }
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  void hold();
  void release();

 private:
  int lock_ = -1;               // logind's lock: held while this descriptor is open
  sd_bus* session_ = nullptr;   // the screensaver drops an inhibit when its connection closes
  uint32_t cookie_ = 0;
  int lockError_ = 0;           // the failures last logged
  int screensaverError_ = 0;
};

}  // namespace solvane
