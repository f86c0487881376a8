// Check reads under load: on several printers, reads started, completed, cancelled and aborted
// from several threads while the printers stop and start responding at random, then closes and
// an unload with reads pending. Every read ends once: no line is delivered twice, no more results
// come than reads started, and in the end no port stays locked and no read stays busy.
#include "support/PrinterSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace krv::test {
namespace {

constexpr int kPrinters = 4;
constexpr std::uint32_t kRunMs = 3000;

// One printer's variables and what its target saw.
struct Lane {
  std::uint8_t size = 64;
  std::uint8_t buffer[64] = {};
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  std::mutex mutex;
  std::map<std::string, int> lines; // delivered line -> times
  int empty = 0;                    // aborted reads' empty results
  std::atomic<int> started{0};
};
Lane g_lanes[kPrinters];

template <int N>
int KRV_CALLBACK OnCheck() {
  Lane& lane = g_lanes[N];
  std::lock_guard lock(lane.mutex);
  const std::size_t n = lane.size < 64 ? lane.size : 64;
  if (n == 0) {
    ++lane.empty;
  } else {
    ++lane.lines[std::string(reinterpret_cast<char*>(lane.buffer), n)];
  }
  lane.size = 64;
  return 0;
}
const KrvReadBackProc kTargets[kPrinters] = {OnCheck<0>, OnCheck<1>, OnCheck<2>, OnCheck<3>};

class CheckReaderStress : public PrinterTest {
public:
  static std::string PortName(int i) { return Numbered("USB2", i); }
};

TEST_F(CheckReaderStress, EveryReadEndsOnceAndNothingStaysLocked) {
  for (int i = 0; i < kPrinters; ++i) AddPrinter(Numbered("Checks", i), "RP-Q5400V", PortName(i));
  Load();
  int handles[kPrinters];
  for (int i = 0; i < kPrinters; ++i) {
    handles[i] = OpenQueue(Numbered("Checks", i));
    Lane& lane = g_lanes[i];
    ASSERT_EQ(api_->BiMICRSetReadBackFunction(handles[i], kTargets[i], &lane.size, lane.buffer, &lane.status, &lane.detail),
              KRV_SUCCESS);
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPrinters; ++i) {
    // The application: starts reads and, now and then, cancels the wait for a check.
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(i));
      while (!stop.load()) {
        const int started = api_->BiMICRReadCheck(handles[i], 0, 255);
        if (started == KRV_SUCCESS) ++g_lanes[i].started;
        if (random() % 4 == 0) api_->BiMICRCancelWaitCheckInsertion(handles[i]);
        platform::SleepMs(random() % 5);
      }
    });
    // The customer: puts checks in, each with a line of its own, and takes some out again.
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(100 + i));
      int number = 0;
      while (!stop.load()) {
        // Two printers get checks seldom, so their reads are often still pending when the
        // printer stops responding.
        std::string line = Numbered("L", i);
        line += Numbered("N", number++);
        if (i < 2 || random() % 6 == 0) sim_->InsertCheck(PipeAddress(PortName(i)), line, 0, 0, random() % 20);
        if (random() % 3 == 0) sim_->RemoveCheck(PipeAddress(PortName(i)));
        std::uint8_t status = 0;
        api_->BiMICRGetStatus(handles[i], &status);
        platform::SleepMs(random() % 8);
      }
    });
  }
  // The printers stop and start responding now and then.
  threads.emplace_back([&] {
    std::mt19937 random(7);
    while (!stop.load()) {
      const int i = static_cast<int>(random() % kPrinters);
      sim_->Inject(PipeAddress(PortName(i)), 0x40002, pmsim::U32(5), false);
      platform::SleepMs(random() % 30);
      // Back: connected again, and the printer reports its status.
      sim_->Inject(PipeAddress(PortName(i)), 0x40002, pmsim::U32(1), false);
      sim_->Inject(PipeAddress(PortName(i)), 0x50001, pmsim::U32(0), false);
      platform::SleepMs(random() % 60);
    }
  });
  platform::SleepMs(kRunMs);
  stop.store(true);
  for (auto& t : threads) t.join();
  sim_->WaitIdle();

  for (int i = 0; i < kPrinters; ++i) {
    SCOPED_TRACE(Numbered("printer ", i));
    const std::u16string port = PipeAddress(PortName(i));
    sim_->Inject(port, 0x40002, pmsim::U32(1));
    sim_->Inject(port, 0x50001, pmsim::U32(0));
    // A read still pending ends: its wait is cancelled, or its check comes.
    api_->BiMICRCancelWaitCheckInsertion(handles[i]);
    WaitPortUnlocked(port, 3000);
    EXPECT_EQ(sim_->Port(port).lockDepth, 0u) << "no port stays locked";
    Lane& lane = g_lanes[i];
    std::lock_guard lock(lane.mutex);
    int results = lane.empty;
    for (const auto& [line, times] : lane.lines) {
      EXPECT_EQ(times, 1) << line << " delivered twice";
      results += times;
    }
    EXPECT_LE(results, lane.started.load()) << "more results than reads";
    EXPECT_GT(lane.started.load(), 0);
  }
  // No read stays busy: each printer starts one at once, and it is pending when the printers
  // close (one) and the library unloads (the others).
  for (int i = 0; i < kPrinters; ++i) EXPECT_EQ(api_->BiMICRReadCheck(handles[i], 0, 255), KRV_SUCCESS) << i;
  EXPECT_EQ(api_->BiCloseMonPrinter(handles[0]), KRV_SUCCESS);
  api_->Unload();
  EXPECT_EQ(sim_->OpenHandles(), 0u);
}

} // namespace
} // namespace krv::test
