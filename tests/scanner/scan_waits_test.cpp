// How long a feeder scan waits for its document path to clear: the seconds the caller gives, and
// thirty of them for 0, measured on the tick count moved forward by the test instead of waited
// out.
#include "support/InProcessPrinter.h"

#include "device/ScannerBodies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace krv::test {
namespace {

const std::u16string kAt = u"pipe://RP/USB002";
const pmsim::Bytes kCancel = {0x10, 0x05, 0x03};

class ScanWaits : public InProcessPrinterTest {
protected:
  void TearDown() override {
    platform::SetTickCountOffset(0);
    InProcessPrinterTest::TearDown();
  }
  // Whether `command` was sent since the mark.
  bool Sent(const pmsim::Bytes& command) {
    const std::vector<pmsim::Bytes> sent = sim_.Sent(kAt);
    for (std::size_t i = mark_; i < sent.size(); ++i) {
      if (sent[i] == command) return true;
    }
    return false;
  }
  // Whether the clamp bracket was closed: the scan then pauses and begins its wait.
  bool Clamped() {
    int brackets = 0;
    for (const pmsim::Call& c : sim_.Calls()) brackets += c.entry == PMSIM_EP_IOCTL && c.code == 0x60030002 ? 1 : 0;
    return brackets >= 2;
  }
  std::size_t mark_ = 0;
};

TEST_F(ScanWaits, TheFeederWaitsTheCallersSecondsForItsPathAndThirtyForZero) {
  struct Case {
    std::uint32_t waitSeconds;
    std::uint32_t notYetMs; // the count moved on by this much: still waiting
  } const cases[] = {{0, 28000}, {5, 2000}};
  // Status bit 25: the last document has not cleared the path, and does not.
  CFunctionAgent& printer = Open("RP-Q5400V", pmsim::Device{kAt}.Status(0x02000000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitSeconds);
    platform::SetTickCountOffset(0);
    sim_.ClearCalls();
    mark_ = sim_.Sent(kAt).size();
    CExScanData& scan = printer.ScanData();
    const auto ticket = scan.BeginRead(CExScanData::Read::Scan);
    std::atomic<int> result{1};
    std::thread scanning([&] {
      result = ScnReadImageBody(*printer.Device(), scan, ticket, 4, 1, c.waitSeconds, 0, nullptr, '0');
    });
    for (int i = 0; i < 500 && !Clamped(); ++i) platform::SleepMs(10);
    ASSERT_TRUE(Clamped());
    platform::SleepMs(600); // past the pause after the clamp: the wait has begun
    platform::SetTickCountOffset(c.notYetMs);
    platform::SleepMs(400);
    EXPECT_EQ(result.load(), 1) << "gave up before its time";
    EXPECT_FALSE(Sent(kCancel));
    platform::SetTickCountOffset(c.waitSeconds == 0 ? 40000 : c.waitSeconds * 1000 + 10000);
    scanning.join();
    EXPECT_EQ(result.load(), KRV_ERR_NOT_CLEARED);
    EXPECT_TRUE(Sent(kCancel));
    EXPECT_EQ(sim_.Port(kAt).lockDepth, 0u);
    scan.EndRead(CExScanData::Read::Scan, ticket);
  }
}

} // namespace
} // namespace krv::test
