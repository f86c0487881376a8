// The spooler watcher through the built library: bit 31 posted to every open printer when the
// print spooler service stops and starts (on Linux the spooler stand-in's printers file says
// which; on Windows the tests stop and start the system's service, each alone), its
// thread ending with the last close and with the unload, and the state read again at the next
// first open.
#include "status_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace krv::test {
namespace {

Deliveries g_lane;
Deliveries g_till;

int KRV_CALLBACK OnStatusEx(std::uint32_t status, char* port) {
  (std::string(port) == "USB002" ? g_lane : g_till).Add(status);
  return 0;
}

class SpoolerWatcher : public StatusTest {
public:
  void SetUp() override {
    TakeSpoolerService();
    StatusTest::SetUp();
    g_lane.Clear();
    g_till.Clear();
  }
  void SetSpooler(bool running) { programFiles_->SetPrinters(queues_, running); }
  // Waits (up to 5 s) for the status of `handle` to show, or not show, bit 31.
  std::uint32_t WaitForSpoolerBit(int handle, bool set) {
    std::uint32_t status = Status(handle);
    for (int i = 0; i < 500 && ((status & KRV_STATUS_SPOOLER_STOPPED) != 0) != set; ++i) {
      platform::SleepMs(10);
      status = Status(handle);
    }
    return status;
  }
};

TEST_F(SpoolerWatcher, StopAndStartArePostedToEveryOpenPrinter) {
  AddLane();
  AddPrinter("Till", "RP-QSTAT", "USB003");
  Load();
  const int lane = OpenQueue("Lane");
  const int till = OpenQueue("Till");
  ASSERT_EQ(api_->BiSetStatusBackFunctionEx(lane, OnStatusEx), KRV_SUCCESS);
  ASSERT_EQ(api_->BiSetStatusBackFunctionEx(till, OnStatusEx), KRV_SUCCESS);
  SetSpooler(false);
  g_lane.WaitFor(2);
  g_till.WaitFor(2);
  EXPECT_EQ(Status(lane), 0x80000000u);
  EXPECT_EQ(Status(till), 0x80000000u);
  SetSpooler(true);
  g_lane.WaitFor(3);
  g_till.WaitFor(3);
  EXPECT_EQ(api_->BiCloseMonPrinter(lane), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(till), KRV_SUCCESS);
  const std::vector<std::uint32_t> expected = {0x0, 0x80000000u, 0x0};
  EXPECT_EQ(g_lane.Values(), expected);
  EXPECT_EQ(g_till.Values(), expected);
}

TEST_F(SpoolerWatcher, LastCloseEndsTheThreadAndTheNextOpenReadsTheStateAgain) {
  AddLane();
  Load();
  const std::size_t threads = ThreadCount();
  int handle = OpenQueue("Lane");
  EXPECT_EQ(ThreadCount(), threads + 1) << "one watcher thread while a printer is open";
  SetSpooler(false);
  EXPECT_EQ(WaitForSpoolerBit(handle, true), 0x80000000u);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(SettledThreadCount(threads), threads);
  SetSpooler(true);
  handle = OpenQueue("Lane");
  EXPECT_EQ(Status(handle), 0u);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(SpoolerWatcher, UnloadEndsTheThreadWhileTheSpoolerChanges) {
  AddLane();
  AddPrinter("Till", "RP-QSTAT", "USB003");
  Load();
  const std::size_t threads = ThreadCount();
  const int lane = OpenQueue("Lane");
  OpenQueue("Till");
  ASSERT_EQ(api_->BiSetStatusBackFunctionEx(lane, OnStatusEx), KRV_SUCCESS);
  std::atomic<bool> stop{false};
  std::thread toggling([&] {
    for (bool running = false; !stop.load(); running = !running) {
      SetSpooler(running);
      platform::SleepMs(3);
    }
  });
  g_lane.WaitFor(2);
  api_->Unload(); // both printers still open
  stop.store(true);
  toggling.join();
  EXPECT_EQ(SettledThreadCount(threads), threads) << "a thread of the library is left after the unload";
}

} // namespace
} // namespace krv::test
