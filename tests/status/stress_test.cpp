// Status notifications under load: eight printers whose status the simulator changes as fast as
// it can, while threads register and cancel their status notifications (function and window
// forms), others read the status, some targets close their own printer, and at the end printers
// are closed and the library unloaded with deliveries in flight. Afterwards: no delivery came
// after its cancellation returned, each printer's last delivered status is the last one set, no
// thread of the library is left, and (ASan) nothing leaked.
#include "status_fixture.h"
#include "support/TestWindows.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace krv::test {
namespace {

constexpr int kPrinters = 8;
constexpr int kSelfClosing = 2; // the last two printers' targets close them
constexpr auto kBusyPhase = std::chrono::milliseconds(1000);

struct Lane {
  std::atomic<int> handle{0};
  std::atomic<bool> registered{false}; // false from a cancellation's return to the next registration
  std::atomic<int> lateDeliveries{0};
  std::atomic<std::uint32_t> lastDelivered{0xFFFFFFFFu};
  std::atomic<int> deliveries{0};
  bool closesItself = false;
  std::atomic<bool> closed{false};
};

std::array<Lane, kPrinters> g_lanes;
ApiLibrary* g_api = nullptr;

// The status a printer's n-th event sets: never bit 0 (which would hide the others), bit 1 or
// bit 31.
std::uint32_t StatusNumber(std::uint32_t n) { return (n << 4) & 0x0FFFFFF0u; }

int LaneOf(const char* port) { return port[5] - '0'; } // "USB10<n>"

void Delivered(int lane, std::uint32_t status) {
  Lane& l = g_lanes[static_cast<std::size_t>(lane)];
  if (!l.registered.load()) ++l.lateDeliveries;
  l.lastDelivered.store(status);
  if (++l.deliveries == 50 && l.closesItself && !l.closed.exchange(true)) {
    EXPECT_EQ(g_api->BiCloseMonPrinter(l.handle.load()), KRV_SUCCESS);
  }
}

int KRV_CALLBACK OnStatusEx(std::uint32_t status, char* port) {
  Delivered(LaneOf(port), status);
  return 0;
}

// A call on a handle that readers keep busy, made again while it answers -310.
template <typename Call>
int Retried(Call&& call) {
  int result = call();
  while (result == KRV_ERR_EXEC_FUNCTION) result = call();
  return result;
}

class StatusStress : public StatusTest {
public:
  static std::string PortName(int lane) { return "USB10" + std::to_string(lane); }
  std::u16string Address(int lane) const { return PipeAddress(PortName(lane)); }

  // Fires status events at one printer until `stop`; returns the number of the last one.
  void Fire(int lane, const std::atomic<bool>& stop, std::atomic<std::uint32_t>& fired) {
    std::uint32_t n = fired.load();
    while (!stop.load()) {
      ++n;
      ASSERT_EQ(sim_->SetStatus(Address(lane), StatusNumber(n), false), 0u);
      ASSERT_EQ(sim_->Inject(Address(lane), 0x50001, pmsim::U32(StatusNumber(n))), 0u);
    }
    fired.store(n);
  }

  // Registers and cancels, with a function or a window, until `stop` or the printer is gone.
  void Register(int lane, const std::atomic<bool>& stop) {
    Lane& l = g_lanes[static_cast<std::size_t>(lane)];
    std::uint32_t variable = 0;
    TestWindows windows(lane, [&](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
      if (message == 0x0111) Delivered(lane, variable);
      return 0;
    });
    for (int round = 0; !stop.load(); ++round) {
      l.registered.store(true);
      const int handle = l.handle.load();
      const int registered = Retried([&] {
        return round % 2 == 0 ? api_->BiSetStatusBackFunctionEx(handle, OnStatusEx)
                              : api_->BiSetStatusBackWnd(handle, windows.Child(), &variable);
      });
      if (registered == KRV_ERR_HANDLE) return; // closed by its own target
      EXPECT_EQ(registered, KRV_SUCCESS);
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
      const int cancelled = Retried([&] { return api_->BiCancelStatusBack(handle); });
      if (cancelled == KRV_ERR_HANDLE) return;
      EXPECT_EQ(cancelled, KRV_SUCCESS);
      l.registered.store(false);
    }
  }
};

TEST_F(StatusStress, RegistrationsEventsClosesAndUnloadUnderLoad) {
  for (int i = 0; i < kPrinters; ++i) AddPrinter("Lane" + std::to_string(i), "RP-QSTAT", PortName(i));
  Load();
  g_api = api_.get();
  const std::size_t threadsBefore = ThreadCount();
  for (int i = 0; i < kPrinters; ++i) {
    Lane& l = g_lanes[static_cast<std::size_t>(i)];
    l.closesItself = i >= kPrinters - kSelfClosing;
    l.handle.store(OpenQueue("Lane" + std::to_string(i)));
  }

  // Busy: events, registrations and reads on every printer at once.
  std::array<std::atomic<std::uint32_t>, kPrinters> fired{};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPrinters; ++i) {
    threads.emplace_back([&, i] { Fire(i, stop, fired[static_cast<std::size_t>(i)]); });
    threads.emplace_back([&, i] { Register(i, stop); });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        for (const Lane& l : g_lanes) {
          std::uint32_t status = 0;
          const int result = api_->BiGetStatus(l.handle.load(), &status);
          EXPECT_TRUE(result == KRV_SUCCESS || result == KRV_ERR_EXEC_FUNCTION || result == KRV_ERR_HANDLE) << result;
        }
      }
    });
  }
  std::this_thread::sleep_for(kBusyPhase);
  // At least that long, and until the targets that close their printers have had their number
  // of deliveries (a slower system delivers fewer in the same time).
  auto selfClosed = [] {
    for (int i = kPrinters - kSelfClosing; i < kPrinters; ++i) {
      if (!g_lanes[static_cast<std::size_t>(i)].closed.load()) return false;
    }
    return true;
  };
  for (int wait = 0; wait < 1000 && !selfClosed(); ++wait) platform::SleepMs(10);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  threads.clear();

  // Quiet: each printer still open registered once more, its status set once more; the last
  // status delivered is that one.
  for (int i = 0; i < kPrinters - kSelfClosing; ++i) {
    SCOPED_TRACE(i);
    Lane& l = g_lanes[static_cast<std::size_t>(i)];
    l.registered.store(true);
    ASSERT_EQ(Retried([&] { return api_->BiSetStatusBackFunctionEx(l.handle.load(), OnStatusEx); }), KRV_SUCCESS);
    const std::uint32_t last = StatusNumber(fired[static_cast<std::size_t>(i)].load() + 1);
    ASSERT_EQ(sim_->Inject(Address(i), 0x50001, pmsim::U32(last)), 0u);
    for (int wait = 0; wait < 1000 && l.lastDelivered.load() != last; ++wait) platform::SleepMs(10);
    EXPECT_EQ(l.lastDelivered.load(), last);
  }
  for (int i = kPrinters - kSelfClosing; i < kPrinters; ++i) {
    EXPECT_TRUE(g_lanes[static_cast<std::size_t>(i)].closed.load()) << "printer " << i << " did not close itself";
  }

  // Busy again, then three printers closed and the library unloaded with the rest still open.
  stop.store(false);
  for (int i = 0; i < kPrinters - kSelfClosing; ++i) {
    threads.emplace_back([&, i] { Fire(i, stop, fired[static_cast<std::size_t>(i)]); });
  }
  platform::SleepMs(100);
  for (int i = 0; i < 3; ++i) {
    Lane& l = g_lanes[static_cast<std::size_t>(i)];
    EXPECT_EQ(api_->BiCloseMonPrinter(l.handle.load()), KRV_SUCCESS);
    l.registered.store(false); // nothing may come after the close returned
  }
  platform::SleepMs(50);
  api_->Unload();
  for (Lane& l : g_lanes) l.registered.store(false); // nothing may come after the unload returned
  stop.store(true);
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kPrinters; ++i) {
    EXPECT_EQ(g_lanes[static_cast<std::size_t>(i)].lateDeliveries.load(), 0) << "printer " << i;
  }
  EXPECT_EQ(SettledThreadCount(threadsBefore), threadsBefore) << "a thread of the library is left";
  int deliveries = 0;
  std::uint32_t events = 0;
  for (std::size_t i = 0; i < kPrinters; ++i) {
    deliveries += g_lanes[i].deliveries.load();
    events += fired[i].load();
  }
  RecordProperty("events", static_cast<int>(events));
  RecordProperty("deliveries", deliveries);
  g_api = nullptr;
}

} // namespace
} // namespace krv::test
