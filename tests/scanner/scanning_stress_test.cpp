// Scans under load: on several printers, scans started, re-read, deleted and their notification
// cancelled from several threads, while documents come, blocks fail, come late, arrive cut or
// damaged or not at all, the printers stop and start responding, and a printer is closed and
// opened again; then an unload with scans pending. Every scan ends once: no more results come
// than scans started, every scan gets its result (but one a close ended), no image reaches
// another printer's handle, and in the end no port stays locked and no file stays open.
#include "support/PrinterSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace krv::test {
namespace {

constexpr int kPrinters = 4;
constexpr std::uint32_t kRunMs = 8000;
// The first bytes of each image come to the application; the rest is cut.
constexpr std::uint32_t kCapacity = 2000;
// In the scanner's BMP images of the fixed unit, the first pixel of the bottom row: the
// backdrop's gray, moved by the printer's density.
constexpr std::size_t kBackdropAt = 1078;
constexpr std::uint8_t kBackdrop = 12;
constexpr int kCloses = 2; // the printer that is closed and opened again, and how often

std::uint8_t DensityOf(int printer) { return static_cast<std::uint8_t>(20 * (printer + 1)); }

// One printer's variables and what its target saw.
struct Lane {
  std::uint32_t size = kCapacity;
  std::uint8_t buffer[kCapacity] = {};
  std::uint8_t value = 0;
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  std::atomic<int> handle{0};
  std::mutex mutex;
  int results = 0;
  int foreign = 0; // images of another printer's scanner
  std::atomic<int> started{0};
  std::atomic<int> rereads{0};
  std::atomic<int> foreignRereads{0};
  std::atomic<int> closes{0};
};
Lane g_lanes[kPrinters];

// Whether `image` (`size` bytes delivered) came from printer `printer`'s scanner; an empty
// result or an image too short to tell passes.
bool FromPrinter(int printer, const std::uint8_t* image, std::uint32_t size) {
  if (size <= kBackdropAt || image[0] != 'B' || image[1] != 'M') return true;
  return image[kBackdropAt] == kBackdrop + DensityOf(printer);
}

template <int N>
int KRV_CALLBACK OnScan() {
  Lane& lane = g_lanes[N];
  std::lock_guard lock(lane.mutex);
  ++lane.results;
  if (!FromPrinter(N, lane.buffer, lane.size)) ++lane.foreign;
  return 0;
}
const KrvReadBackProc kTargets[kPrinters] = {OnScan<0>, OnScan<1>, OnScan<2>, OnScan<3>};

class ScanningStress : public PrinterTest {
public:
  static std::u16string Port(int i) { return PipeAddress(Numbered("USB3", i)); }

  // Opens printer i's queue, sets its scanner up (the fixed unit, BMP, the printer's density)
  // and registers its notification: the handle.
  int OpenLane(int i) {
    const int handle = OpenQueue(Numbered("Scanner", i));
    EXPECT_EQ(api_->BiSCNSelectScanUnit(handle, '1'), KRV_SUCCESS);
    EXPECT_EQ(api_->BiSCNSetImageFormat(handle, 3), KRV_SUCCESS);
    EXPECT_EQ(api_->BiSCNSetImageQuality(handle, 8, static_cast<std::int8_t>(DensityOf(i)), 0, '1'), KRV_SUCCESS);
    Register(i, handle);
    return handle;
  }
  int Register(int i, int handle) {
    Lane& lane = g_lanes[i];
    lane.size = kCapacity;
    return api_->BiSCNSetReadBackFunction(handle, kTargets[i], &lane.size, lane.buffer, &lane.value, &lane.status,
                                          &lane.detail);
  }
  int Results(int i) {
    std::lock_guard lock(g_lanes[i].mutex);
    return g_lanes[i].results;
  }
};

TEST_F(ScanningStress, EveryScanEndsOnceOnItsOwnHandleAndNothingStaysLocked) {
  for (int i = 0; i < kPrinters; ++i) AddPrinter(Numbered("Scanner", i), "RP-Q5400V", Numbered("USB3", i));
  Load();
  // What is open before any printer is: the library, and the trace's own file once a line went.
  EXPECT_EQ(api_->BiSetReadWaitTimeOut(0, 0), KRV_SUCCESS);
  const std::size_t handlesBefore = OpenHandleCount();
  for (int i = 0; i < kPrinters; ++i) g_lanes[i].handle = OpenLane(i);

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPrinters; ++i) {
    // The application: scans, and now and then reads an image again, deletes images, or
    // cancels its notification and registers it again.
    threads.emplace_back([&, i] {
      Lane& lane = g_lanes[i];
      std::mt19937 random(static_cast<unsigned>(i));
      std::uint8_t image[kCapacity];
      std::uint16_t id = 0;
      while (!stop.load()) {
        const int handle = lane.handle.load();
        id = static_cast<std::uint16_t>(id % 12 + 1);
        const std::uint8_t store = random() % 2 == 0 ? '0' : '1';
        const int before = Results(i);
        if (api_->BiSCNReadImage(handle, id, 16, 0, 0, nullptr, store) == KRV_SUCCESS) {
          ++lane.started;
          // Mostly the application waits for the image; now and then it goes on at once.
          const bool waits = random() % 4 != 0;
          for (int waited = 0; waits && waited < 2000 && Results(i) == before; waited += 10) platform::SleepMs(10);
        }
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
          std::uint32_t size = kCapacity;
          std::uint8_t value = 0, status = 0, detail = 0;
          const auto again = random() % 2 == 0 ? id : static_cast<std::uint16_t>(random() % 12 + 1);
          if (api_->BiSCNRetransmissionImage(handle, again, &size, image, &value, &status, &detail, 1500) == KRV_SUCCESS) {
            ++lane.rereads;
            if (!FromPrinter(i, image, size)) ++lane.foreignRereads;
          }
          break;
        }
        case 4: api_->BiSCNDeleteImage(handle, static_cast<std::uint16_t>(random() % 3 == 0 ? 0 : random() % 12 + 1)); break;
        case 5:
          if (api_->BiSCNCancelReadBack(handle) == KRV_SUCCESS) {
            const int registered = Register(i, handle);
            EXPECT_TRUE(registered == KRV_SUCCESS || registered == KRV_ERR_HANDLE) << registered << ", closed meanwhile";
          }
          break;
        default: break;
        }
        platform::SleepMs(random() % 5);
      }
    });
    // The customer: puts documents in, and the scanner fails now and then.
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<unsigned>(100 + i));
      int number = 0;
      while (!stop.load()) {
        std::string check = Numbered("", i);
        check += Numbered("0", number++);
        sim_->InsertDocument(Port(i), check, random() % 40);
        switch (random() % 10) {
        case 0: sim_->ScanFault(Port(i), PMSIM_SCAN_LOSE, 0); break;
        case 1: sim_->ScanFault(Port(i), PMSIM_SCAN_DELAY, 300 + random() % 400); break;
        case 2: sim_->ScanFault(Port(i), PMSIM_SCAN_FAIL, 0x80); break;
        case 3: sim_->ScanFault(Port(i), PMSIM_SCAN_CUT, 1500); break;
        case 4: sim_->ScanFault(Port(i), PMSIM_SCAN_DAMAGE, 3000); break;
        default: break;
        }
        platform::SleepMs(100 + random() % 200);
      }
    });
  }
  // The printers stop and start responding now and then.
  threads.emplace_back([&] {
    std::mt19937 random(7);
    while (!stop.load()) {
      const int i = static_cast<int>(random() % kPrinters);
      sim_->Inject(Port(i), 0x40002, pmsim::U32(5), false);
      platform::SleepMs(random() % 30);
      sim_->Inject(Port(i), 0x40002, pmsim::U32(1), false);
      sim_->Inject(Port(i), 0x50001, pmsim::U32(0), false);
      platform::SleepMs(200 + random() % 300);
    }
  });
  // The last printer is closed and opened again while its application goes on.
  threads.emplace_back([&] {
    Lane& lane = g_lanes[kPrinters - 1];
    for (int c = 0; c < kCloses; ++c) {
      platform::SleepMs(kRunMs / (kCloses + 1));
      const int closed = lane.handle.exchange(0);
      EXPECT_EQ(api_->BiCloseMonPrinter(closed), KRV_SUCCESS);
      ++lane.closes;
      lane.handle = OpenLane(kPrinters - 1);
    }
  });
  platform::SleepMs(kRunMs);
  stop.store(true);
  for (auto& t : threads) t.join();

  // The scanners settle: every block still on its way comes; then a printer that stops
  // responding ends what is still pending, with its empty result.
  for (int i = 0; i < kPrinters; ++i) sim_->ScanFault(Port(i), 0, 0, 0);
  sim_->WaitIdle();
  for (int i = 0; i < kPrinters; ++i) {
    sim_->Inject(Port(i), 0x40002, pmsim::U32(5));
    sim_->Inject(Port(i), 0x40002, pmsim::U32(1));
    sim_->Inject(Port(i), 0x50001, pmsim::U32(0));
  }
  sim_->WaitIdle();
  for (int i = 0; i < kPrinters; ++i) {
    SCOPED_TRACE(Numbered("printer ", i));
    Lane& lane = g_lanes[i];
    const int started = lane.started.load();
    const int endedByClose = lane.closes.load();
    for (int wait = 0; wait < 500 && (sim_->Port(Port(i)).lockDepth != 0 || Results(i) < started - endedByClose); ++wait) {
      platform::SleepMs(10);
    }
    EXPECT_EQ(sim_->Port(Port(i)).lockDepth, 0u) << "no port stays locked";
    std::lock_guard lock(lane.mutex);
    EXPECT_GT(started, 0);
    EXPECT_LE(lane.results, started) << "more results than scans";
    EXPECT_GE(lane.results, started - endedByClose) << "a scan without its result";
    EXPECT_EQ(lane.foreign, 0) << "another printer's image";
    EXPECT_EQ(lane.foreignRereads.load(), 0) << "another printer's image read again";
  }
  // No scan stays busy: each printer starts one at once, and it is pending when one printer
  // closes and the library unloads.
  for (int i = 0; i < kPrinters; ++i) {
    EXPECT_EQ(api_->BiSCNReadImage(g_lanes[i].handle, 1, 16, 0, 0, nullptr, '0'), KRV_SUCCESS) << i;
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(g_lanes[0].handle), KRV_SUCCESS);
  api_->Unload();
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  EXPECT_LE(OpenHandleCount(), handlesBefore) << "no file stays open";
}

} // namespace
} // namespace krv::test
