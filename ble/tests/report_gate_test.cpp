/*
 * Checks ReportGate: reports pass until it closes, only the first close succeeds and its last
 * report runs once, a report may close the gate from inside itself, and close waits for a report
 * running on another thread.
 */
#include "report_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace solvane::ble {
namespace {

TEST(ReportGate, DeliversUntilClosedAndTheLastReportGoesOutOnce) {
  ReportGate gate;
  int reports = 0;
  EXPECT_TRUE(gate.deliver([&] { ++reports; }));
  // The 10 is added once; the later closeWith (100) and deliver add nothing, so 1 + 10 = 11.
  EXPECT_TRUE(gate.closeWith([&] { reports += 10; }));
  EXPECT_FALSE(gate.closeWith([&] { reports += 100; }));
  EXPECT_FALSE(gate.close());
  EXPECT_FALSE(gate.deliver([&] { ++reports; }));
  EXPECT_EQ(11, reports);
  EXPECT_TRUE(gate.closed());
}

TEST(ReportGate, AListenerMayCloseFromInsideAReport) {
  ReportGate gate;
  int after = 0;
  EXPECT_TRUE(gate.deliver([&] {
    EXPECT_TRUE(gate.close());
    EXPECT_FALSE(gate.deliver([&] { ++after; })) << "nothing once closed, even nested";
  }));
  EXPECT_EQ(0, after);
}

TEST(ReportGate, ClosingWaitsForAReportBeingDeliveredElsewhere) {
  ReportGate gate;
  std::atomic<bool> inside{false}, finished{false};
  std::thread reporter([&] {
    gate.deliver([&] {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
    });
  });
  while (!inside) std::this_thread::yield();
  // Called while the reporter sleeps inside its report, so finished must already be true when
  // close returns.
  gate.close();
  EXPECT_TRUE(finished) << "close returned while a report was still going out";
  reporter.join();
}

}  // namespace
}  // namespace solvane::ble
