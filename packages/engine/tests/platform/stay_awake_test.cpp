// Staying awake against python3-dbusmock's logind and a mock screensaver on a private bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "jni/platform_api.h"
#include "platform/stay_awake.h"
#include "private_bus.h"

namespace solvane::testing {
namespace {

// The state stayAwake reports once a request is held with both services. Each call returns the
// state before it: 0 at first, kOn while on, and kAwakeContinuous after an off.
constexpr uint32_t kOn = kAwakeContinuous | kAwakeSystem | kAwakeDisplay;

// Calls a method with sd-bus's own argument format; the reply or null.
template <class... Args>
sd_bus_message* call(sd_bus* bus, const char* service, const char* path, const char* interface, const char* method,
                     const char* types, Args... args) {
  // The caller owns a non-null reply and must unref it. The constructor passes the result straight
  // to sd_bus_message_unref, so a failed call leaves it null.
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // `types` is sd-bus's signature string, and `args` fill it in order as varargs.
  const int result = sd_bus_call_method(bus, service, path, interface, method, &error, &reply, types, args...);
  // A failed call marks the running test as failed but still returns, so callers must handle null.
  EXPECT_GE(result, 0) << method << ": " << (error.message != nullptr ? error.message : "");
  sd_bus_error_free(&error);
  return result >= 0 ? reply : nullptr;
}

class StayAwake : public ::testing::Test {
 protected:
  StayAwake() {
    // One bus stands in for both the system bus (logind) and the session bus (the screensaver).
    const std::string env = "DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address();
    // The logind template answers on the bus named by DBUS_SYSTEM_BUS_ADDRESS in the child's own
    // environment.
    logind_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind"},
        bus_.folder() + "/logind.log", std::vector<std::string>{env});
    // The mock screensaver object has no ScreenSaver methods until AddMethod below gives it some.
    screensaver_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.ScreenSaver",
                                 "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
        bus_.folder() + "/screensaver.log", std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    // Both names must be on the bus before AddMethod or any stayAwake call can reach them.
    EXPECT_TRUE(bus_.waitForName("org.freedesktop.login1", 20));
    EXPECT_TRUE(bus_.waitForName("org.freedesktop.ScreenSaver", 20));
    client_ = bus_.connect();
    // Each tuple is (method, in signature, out signature, Python body). Inhibit always returns
    // cookie 77, which the first test expects UnInhibit to receive.
    for (const auto& [method, in, out, code] :
         {std::tuple{"Inhibit", "ss", "u", "ret = dbus.UInt32(77)"}, std::tuple{"UnInhibit", "u", "", ""}}) {
      sd_bus_message_unref(call(client_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                "org.freedesktop.DBus.Mock", "AddMethod", "sssss", "org.freedesktop.ScreenSaver",
                                method, in, out, code));
    }
    // This process's own environment is set only after the children start. The code under test
    // then finds the same bus for both system and session.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  // Members are destroyed after this body in reverse order (screensaver, logind, bus), so the bus
  // outlives both mocks.
  ~StayAwake() override { sd_bus_flush_close_unref(client_); }

  // logind's inhibitors as (what, who, mode).
  std::vector<std::string> inhibitors() {
    std::vector<std::string> found;
    sd_bus_message* reply = call(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "ListInhibitors", "");
    // A failed ListInhibitors gives an empty list, which makes the equality checks fail rather
    // than crash.
    if (reply == nullptr) return found;
    // The strings point into the reply, so each is copied before the unref. `why`, `uid` and `pid`
    // are read only to step past them.
    const char *what, *who, *why, *mode;
    uint32_t uid, pid;
    sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
    // Returns 0 at the end of the array, ending the loop.
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
      found.push_back(std::string(what) + " " + who + " " + mode);
    }
    sd_bus_message_unref(reply);
    return found;
  }

  // How often the screensaver's method was called, and the last call's argument when it is a number.
  int screensaverCalls(const char* method, uint32_t* last = nullptr) {
    sd_bus_message* reply = call(client_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.DBus.Mock", "GetMethodCalls", "s", method);
    // Returns -1, not 0, so a failed query can't pass for "no calls".
    if (reply == nullptr) return -1;
    int count = 0;
    uint64_t time;
    sd_bus_message_enter_container(reply, 'a', "(tav)");
    // Each entry is (timestamp, array of variant arguments).
    while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
      ++count;
      sd_bus_message_read(reply, "t", &time);
      sd_bus_message_enter_container(reply, 'a', "v");
      // The variant is entered only when it holds a uint32. Each call overwrites `last`, so it
      // ends with the last call's first argument.
      if (last != nullptr && sd_bus_message_enter_container(reply, 'v', "u") > 0) {
        sd_bus_message_read(reply, "u", last);
        sd_bus_message_exit_container(reply);
      }
      // Skips whatever variants remain, including an unentered first one, so both exits land back
      // at the array.
      while (sd_bus_message_skip(reply, "v") > 0) {
      }
      sd_bus_message_exit_container(reply);
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    return count;
  }

  // logind drops an inhibitor when it sees its descriptor close, a moment after.
  bool inhibitorsBecome(size_t count) {
    // Polls every 20 ms for up to 5 s.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (inhibitors().size() != count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  PrivateBus bus_;
  std::unique_ptr<Child> logind_;
  std::unique_ptr<Child> screensaver_;
  sd_bus* client_ = nullptr;
};

TEST_F(StayAwake, OneInhibitorWhileOnReleasedWhenOff) {
  EXPECT_EQ(solvane_stay_awake(true), 0u);
  // One logind inhibitor: what "idle:sleep", who "Solvane", mode "block".
  ASSERT_EQ(inhibitors(), std::vector<std::string>{"idle:sleep Solvane block"});
  EXPECT_EQ(screensaverCalls("Inhibit"), 1);

  // A second on from the same thread only reports kOn; it takes no new inhibitor or Inhibit call.
  EXPECT_EQ(solvane_stay_awake(true), kOn);
  EXPECT_EQ(inhibitors().size(), 1u);
  EXPECT_EQ(screensaverCalls("Inhibit"), 1);

  EXPECT_EQ(solvane_stay_awake(false), kOn);
  // Waits, since logind removes the inhibitor asynchronously.
  EXPECT_TRUE(inhibitorsBecome(0));
  uint32_t cookie = 0;
  EXPECT_EQ(screensaverCalls("UnInhibit", &cookie), 1);
  EXPECT_EQ(cookie, 77u);

  // An off when already off reports kAwakeContinuous and touches neither service.
  EXPECT_EQ(solvane_stay_awake(false), kAwakeContinuous);
  EXPECT_EQ(inhibitors().size(), 0u);
  // On again takes a new one.
  EXPECT_EQ(solvane_stay_awake(true), kAwakeContinuous);
  EXPECT_TRUE(inhibitorsBecome(1));
  EXPECT_EQ(solvane_stay_awake(false), kOn);
  EXPECT_TRUE(inhibitorsBecome(0));
}

TEST_F(StayAwake, EachThreadHasItsOwnRequestWhichEndsWithTheThread) {
  std::thread([] { EXPECT_EQ(stayAwake(true), 0u); }).join();
  // The thread's request ended with it.
  EXPECT_TRUE(inhibitorsBecome(0));
  // The thread's exit released what its on took: one Inhibit, one UnInhibit.
  EXPECT_EQ(screensaverCalls("Inhibit"), 1);
  EXPECT_EQ(screensaverCalls("UnInhibit"), 1);

  EXPECT_EQ(stayAwake(true), 0u);
  std::thread([] {
    // Another thread's state is its own, and its off leaves ours on.
    EXPECT_EQ(stayAwake(true), 0u);
    EXPECT_EQ(stayAwake(false), kOn);
  }).join();
  EXPECT_TRUE(inhibitorsBecome(1));
  // Two Inhibits in all: one for the first thread, one for this thread. The inner thread's on
  // shared the held inhibitor.
  EXPECT_EQ(screensaverCalls("Inhibit"), 2);
  EXPECT_EQ(stayAwake(false), kOn);
  EXPECT_TRUE(inhibitorsBecome(0));
}

TEST(StayAwakeAlone, ReportsItsStatesWithoutLogindOrAScreensaver) {
  const std::string nowhere = "unix:path=/nonexistent/solvane-test-bus";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 2; ++round) {
    // Round 0 starts from 0 and round 1 from kAwakeContinuous. The states are reported even when
    // both services are unreachable.
    EXPECT_EQ(stayAwake(true), round == 0 ? 0u : kAwakeContinuous);
    EXPECT_EQ(stayAwake(true), kOn);
    EXPECT_EQ(stayAwake(false), kOn);
    EXPECT_EQ(stayAwake(false), kAwakeContinuous);
  }
  // One line for each missing service, not one per request.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("SolvaneAudio: can't hold off sleep ("), 0u) << log;
  EXPECT_NE(log.find("\nSolvaneAudio: can't hold off the screensaver ("), std::string::npos) << log;
  // Two lines in total across both rounds, though each round asks to be on twice.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
}  // namespace solvane::testing
