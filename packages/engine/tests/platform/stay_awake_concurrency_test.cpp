// Many threads asking to stay awake at once: each keeps its own state, and the shared inhibitor is
// held and released under one lock (no buses here: only the bookkeeping runs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/stay_awake.h"

namespace solvane {
namespace {

TEST(StayAwakeThreads, EachThreadSeesOnlyItsOwnStates) {
  const char* nowhere = "unix:path=/nonexistent/solvane-test-bus";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere, 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", nowhere, 1);
  constexpr uint32_t kOn = kAwakeContinuous | kAwakeSystem | kAwakeDisplay;
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&wrong, t] {
      uint32_t mine = 0;
      for (int i = 0; i < 200; ++i) {
        const bool on = (i + static_cast<int>(t)) % 3 != 0;
        if (stayAwake(on) != mine) ++wrong[t];
        mine = on ? kOn : kAwakeContinuous;
      }
      // Some threads end with their request on: it ends with them.
    });
  }
  for (std::thread& t : threads) t.join();
  ::testing::internal::GetCapturedStderr();
  for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  // Nothing of theirs shows in this thread's state.
  EXPECT_EQ(stayAwake(true), 0u);
  EXPECT_EQ(stayAwake(false), kOn);
}

}  // namespace
}  // namespace solvane
