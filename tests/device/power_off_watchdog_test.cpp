// The power-off watchdog: each power-off report restarts the wait with the time-out read anew,
// any other report disarms it, and a stop ends it for good with nothing run afterwards.
#include "device/PowerOffWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace krv {
namespace {

class Watchdog : public ::testing::Test {
protected:
  // Each wait takes the next time-out of the list (the last one again when it runs out).
  std::uint32_t NextTimeout() {
    std::lock_guard lock(mutex_);
    const std::uint32_t t = timeouts_.front();
    if (timeouts_.size() > 1) timeouts_.pop_front();
    return t;
  }
  bool WaitForExpiry(int count) {
    for (int i = 0; i < 500 && expired_.load() < count; ++i) platform::SleepMs(10);
    return expired_.load() >= count;
  }

  std::mutex mutex_;
  std::deque<std::uint32_t> timeouts_{20};
  std::atomic<int> expired_{0};
  PowerOffWatchdog watchdog_{[this] { return NextTimeout(); }, [this] { ++expired_; }};
};

TEST_F(Watchdog, APowerOffReportThatStandsExpiresOnce) {
  watchdog_.Arm();
  ASSERT_TRUE(WaitForExpiry(1));
  platform::SleepMs(60);
  EXPECT_EQ(expired_.load(), 1);
  watchdog_.Arm(); // a later report watches again
  ASSERT_TRUE(WaitForExpiry(2));
}

TEST_F(Watchdog, AnotherPowerReportDisarmsIt) {
  timeouts_ = {300};
  watchdog_.Arm();
  watchdog_.Disarm();
  platform::SleepMs(400);
  EXPECT_EQ(expired_.load(), 0);
}

TEST_F(Watchdog, ASecondPowerOffReportRestartsTheWaitWithItsOwnTimeOut) {
  // The first wait would outlast the test; only the restart can expire.
  timeouts_ = {600000, 20};
  watchdog_.Arm();
  platform::SleepMs(30);
  watchdog_.Arm();
  EXPECT_TRUE(WaitForExpiry(1));
}

TEST_F(Watchdog, AStopEndsAWaitingWatchdogAndNothingRunsAfterIt) {
  timeouts_ = {50};
  watchdog_.Arm();
  watchdog_.Stop();
  platform::SleepMs(120);
  EXPECT_EQ(expired_.load(), 0);
  watchdog_.Stop(); // twice is harmless
}

} // namespace
} // namespace krv
