// How a pending check read and scan end when the printer stops responding, with the printer
// objects' own notifications: the port goes back at once, and the read stays busy until its
// empty result reached the application, so a cancel that follows at once (after its wait for the
// read) cannot lose that result, however late the delivery thread takes it.
#include "scanner_fixture.h"

#include "api/CCallbackMicr.h"
#include "api/CCallbackScanner.h"
#include "api/ExportFrame.h"

#include <atomic>

namespace krv::test {
namespace {

std::atomic<int> g_first{0};
std::atomic<int> g_second{0};
int KRV_CALLBACK First() { return ++g_first, 0; }
int KRV_CALLBACK Second() { return ++g_second, 0; }

// Widens the window between a delivery thread's wake-up and its taking the record.
void Pause() { platform::SleepMs(200); }

class ReadEnds : public ScannerTest {
protected:
  void SetUp() override {
    ScannerTest::SetUp();
    g_first = 0;
    g_second = 0;
  }
  void TearDown() override {
    CCallback::SetDeliveryPause(nullptr);
    ScannerTest::TearDown();
  }

  // The printer stops responding with the read pending, the application cancels the
  // notification as the export does (after its wait for both reads) and registers again.
  void StopRespondingCancelAndRegisterAgain(CFunctionAgent& agent, const std::function<std::int32_t()>& cancel,
                                            const std::function<std::int32_t()>& registerAgain) {
    ASSERT_EQ(LockDepth(), 1u) << "pending with its port lock";
    CCallback::SetDeliveryPause(&Pause);
    ASSERT_EQ(sim_.Inject(kScannerPort, 0x40002, pmsim::U32(5)), 0u); // returns once the abort ran
    EXPECT_EQ(LockDepth(), 0u) << "the port goes back at once";
    ASSERT_EQ(WaitMicrScanIdle(agent, kWaitMicr | kWaitScan), KRV_SUCCESS);
    ASSERT_EQ(cancel(), KRV_SUCCESS);
    CCallback::SetDeliveryPause(nullptr);
    ASSERT_EQ(registerAgain(), KRV_SUCCESS);
    ASSERT_EQ(sim_.Inject(kScannerPort, 0x40002, pmsim::U32(1)), 0u);
    sim_.WaitIdle(kScannerPort);
    platform::SleepMs(300); // a second result, were there one, would come by now
    EXPECT_EQ(g_first.load(), 1) << "the target heard that its read ended, once";
    EXPECT_EQ(g_second.load(), 0) << "and the next registration nothing of it";
  }
};

TEST_F(ReadEnds, AScanGivenUpReachesItsTargetBeforeACancelCanStopIt) {
  CFunctionAgent& agent = Open();
  std::uint32_t size = 64;
  std::uint8_t buffer[64] = {};
  std::uint8_t value = 0, status = 0, detail = 0;
  const CCallbackScannerVariables variables{&size, buffer, &value, &status, &detail};
  ASSERT_EQ(agent.SCNSetReadBackFunction(&First, variables), KRV_SUCCESS);
  const auto ticket = Scan().BeginRead(Read::Scan);
  ASSERT_EQ(agent.SCNReadImage(3, 1, 0, 0, nullptr, '1', ticket), KRV_SUCCESS); // no document: it waits
  StopRespondingCancelAndRegisterAgain(agent, [&] { return agent.SCNCancelReadBack(); },
                                       [&] { return agent.SCNSetReadBackFunction(&Second, variables); });
  EXPECT_EQ(status, 0x30);
  EXPECT_EQ(detail, 0x48);
  EXPECT_FALSE(Scan().IsBusy(Read::Scan));
}

TEST_F(ReadEnds, ACheckReadGivenUpReachesItsTargetBeforeACancelCanStopIt) {
  CFunctionAgent& agent = Open();
  std::uint8_t size = 80;
  std::uint8_t buffer[80] = {};
  std::uint8_t status = 0, detail = 0;
  const CCallbackMicrVariables variables{&size, buffer, &status, &detail};
  ASSERT_EQ(agent.MICRSetReadBackFunction(&First, variables), KRV_SUCCESS);
  const auto ticket = Scan().BeginRead(Read::Micr);
  ASSERT_EQ(agent.MICRReadCheck(0, 255, ticket), KRV_SUCCESS); // no check: it waits
  StopRespondingCancelAndRegisterAgain(agent, [&] { return agent.MICRCancelReadBack(); },
                                       [&] { return agent.MICRSetReadBackFunction(&Second, variables); });
  EXPECT_EQ(status, 0x30);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(Scan().IsBusy(Read::Micr));
}

} // namespace
} // namespace krv::test
