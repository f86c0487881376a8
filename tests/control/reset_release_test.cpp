// What a reset does to a check read and a scan that are still pending: it ends them (their busy
// flags cleared, their parked port locks given back), but only when it runs; a reset that fails
// one of its checks leaves them as they were. The printer object is driven in this program,
// against the simulated port manager, with the reads set pending through its scan data.
#include "support/InProcessPrinter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace krv {
namespace {

const std::u16string kAddress = u"pipe://RP/USB002";

class ResetOfPendingReads : public krv::test::InProcessPrinterTest {
protected:
  void SetUp() override {
    InProcessPrinterTest::SetUp();
    ASSERT_FALSE(HasFailure());
    agent_ = &Open("RP-Q5400V", pmsim::Device{kAddress});
    ASSERT_FALSE(HasFailure()) << "the printer did not open";
  }

  // A read of `kind` pending, with its port lock parked: its ticket.
  CExScanData::Ticket StartRead(CExScanData::Read kind, std::uint32_t lockMode) {
    CExScanData& scan = agent_->ScanData();
    const CExScanData::Ticket ticket = scan.BeginRead(kind);
    scan.ParkLock(kind, ticket, std::make_unique<CPortLock>(agent_->Device()->Port(), lockMode));
    scan.Accept(kind, ticket);
    return ticket;
  }
  // A check read and a scan pending, each with its port lock parked.
  void StartReads() {
    StartRead(CExScanData::Read::Micr, 0);
    StartRead(CExScanData::Read::Scan, 1);
    ASSERT_EQ(sim_.Port(kAddress).lockDepth, 2u);
  }
  bool Pending() const {
    return agent_->ScanData().IsBusy(CExScanData::Read::Micr) && agent_->ScanData().IsBusy(CExScanData::Read::Scan) &&
           sim_.Port(kAddress).lockDepth == 2;
  }

  CFunctionAgent* agent_ = nullptr;
};

TEST_F(ResetOfPendingReads, AResetThatFailsItsChecksLeavesThemPending) {
  StartReads();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int expected;
  } const cases[] = {
      {"serial port", [&] { sim_.SetText(kAddress, u"PortType", u"COM"); }, KRV_ERR_NOT_SUPPORT},
      {"Bluetooth port", [&] { sim_.SetText(kAddress, u"PortType", u"BT"); }, KRV_ERR_NOT_SUPPORT},
      {"port type unreadable", [&] { sim_.FailNextCode(PMSIM_EP_IOCTL, 0x4007000B, 0x80000001, 2); }, KRV_ERR_ACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_TRUE(agent_->WaitForReset()) << "still pending after the wait";
    EXPECT_EQ(agent_->ResetPrinter(true), c.expected);
    EXPECT_EQ(agent_->ForceResetPrinter(true), c.expected);
    EXPECT_TRUE(Pending());
    EXPECT_EQ(sim_.Port(kAddress).resets, 0u);
    sim_.SetText(kAddress, u"PortType", u"USB");
  }
  // The port lock refused.
  ASSERT_EQ(sim_.FailNext(PMSIM_EP_LOCK, 0x80010002), 0u);
  EXPECT_EQ(agent_->ResetPrinter(true), KRV_ERR_LOCKED);
  EXPECT_TRUE(Pending());
}

TEST_F(ResetOfPendingReads, AResetThatRunsEndsBothAndGivesTheirLocksBack) {
  StartReads();
  EXPECT_EQ(agent_->ResetPrinter(agent_->WaitForReset()), KRV_SUCCESS);
  EXPECT_FALSE(agent_->ScanData().IsBusy(CExScanData::Read::Micr));
  EXPECT_FALSE(agent_->ScanData().IsBusy(CExScanData::Read::Scan));
  EXPECT_EQ(sim_.Port(kAddress).lockDepth, 0u);
  EXPECT_EQ(sim_.Port(kAddress).exclusive, 0u) << "the scan's lock left exclusive mode";
  EXPECT_EQ(sim_.Port(kAddress).resets, 1u);
}

TEST_F(ResetOfPendingReads, AReadThatEndsWithinItsWaitIsNotOverridden) {
  const CExScanData::Ticket ticket = StartRead(CExScanData::Read::Micr, 0);
  std::uint32_t depthAtItsEnd = 0;
  bool endedByItself = false;
  std::thread delivery([&] {
    platform::SleepMs(50);
    depthAtItsEnd = sim_.Port(kAddress).lockDepth;
    endedByItself = agent_->ScanData().EndRead(CExScanData::Read::Micr, ticket);
  });
  EXPECT_FALSE(agent_->WaitForReset());
  delivery.join();
  // The wait left the read and its parked lock alone: the read's own end gave the lock back.
  EXPECT_EQ(depthAtItsEnd, 1u);
  EXPECT_TRUE(endedByItself);
}

} // namespace
} // namespace krv
