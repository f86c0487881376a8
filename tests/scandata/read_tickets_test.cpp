// The busy state of check reads and scans: every start has a ticket, and only that read's
// delivery, end or parked lock can end it; each parked lock is given back exactly once.
#include "imaging/CExScanData.h"

#include "device/CPortHandlerInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace krv {
namespace {

using Read = CExScanData::Read;

// A port lock taken through a table of entry points that count the locks and unlocks.
struct CountingPort {
  // The counters are static because the entry points are plain functions without an object, and
  // atomic because locks are also given back from racing threads. They outlive a test, so SetUp
  // zeroes them.
  static inline std::atomic<int> locks{0};
  static inline std::atomic<int> unlocks{0};
  static std::uint32_t Lock(PortHandle, std::uint32_t) { ++locks; return kPmSuccess; }
  static std::uint32_t Unlock(PortHandle) { ++unlocks; return kPmSuccess; }
};

// Puts the counting entry points into the shared table for the length of one test, so that a
// parked lock's return can be seen as a rise in unlocks.
class ReadTickets : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = CPortHandlerInterface::Entries();
    CPortHandlerInterface::Entries().lock = CountingPort::Lock;
    CPortHandlerInterface::Entries().unlock = CountingPort::Unlock;
    CountingPort::locks = 0;
    CountingPort::unlocks = 0;
  }
  // The table is restored before scan_ is destroyed, so a test gives back the locks it parked
  // before it returns; otherwise their unlock would fall outside the counted part.
  void TearDown() override { CPortHandlerInterface::Entries() = saved_; }
  // Each call takes a lock of its own, adding one to locks; destroying the returned object adds
  // one to unlocks. The handle's value does not matter here, as the counting functions ignore it.
  static std::unique_ptr<CPortLock> Locked() { return std::make_unique<CPortLock>(PortHandle{7}, 0); }

  CPortHandlerInterface::EntryPoints saved_;
  CExScanData scan_;
};

// Ticket 0 means that no read was started, so a caller has to check for it before it goes on.
TEST_F(ReadTickets, OneReadOfAKindAtATime) {
  const auto first = scan_.BeginRead(Read::Micr);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(scan_.BeginRead(Read::Micr), 0u) << "a second start loses and touches nothing";
  EXPECT_NE(scan_.BeginRead(Read::Scan), 0u) << "a scan is a read of its own";
  EXPECT_TRUE(scan_.IsBusy(Read::Micr));
  EXPECT_TRUE(scan_.EndRead(Read::Micr, first));
  EXPECT_FALSE(scan_.IsBusy(Read::Micr));
  EXPECT_FALSE(scan_.EndRead(Read::Micr, first)) << "ending twice is harmless";
}

TEST_F(ReadTickets, AStaleEndNeverEndsANewerRead) {
  const auto old = scan_.BeginRead(Read::Micr);
  scan_.ParkLock(Read::Micr, old, Locked());
  // Without this the read would still be starting, and AbortRead would return 0 and keep the lock
  // parked.
  scan_.Accept(Read::Micr, old);
  ASSERT_EQ(scan_.AbortRead(Read::Micr), old);
  EXPECT_EQ(CountingPort::unlocks, 1);
  // The abort already took the lock out, so this end frees only the busy state and unlocks stays
  // at 1.
  EXPECT_TRUE(scan_.EndRead(Read::Micr, old)) << "the abort's empty result delivered";
  const auto fresh = scan_.BeginRead(Read::Micr);
  scan_.ParkLock(Read::Micr, fresh, Locked());
  EXPECT_FALSE(scan_.EndRead(Read::Micr, old)) << "the old read's late delivery";
  EXPECT_TRUE(scan_.IsBusy(Read::Micr));
  EXPECT_EQ(CountingPort::unlocks, 1) << "the new read keeps its port lock";
  EXPECT_TRUE(scan_.EndRead(Read::Micr, fresh));
  EXPECT_EQ(CountingPort::unlocks, 2);
}

TEST_F(ReadTickets, ALockParkedForAnEndedReadIsGivenBackAtOnce) {
  const auto ticket = scan_.BeginRead(Read::Scan);
  // Ends the read without its ticket, so the ticket held here is stale by the time the lock
  // arrives. ParkLock still takes ownership and has to drop the lock, or nothing would ever unlock
  // the port.
  scan_.EndAnyRead(Read::Scan);
  scan_.ParkLock(Read::Scan, ticket, Locked());
  EXPECT_EQ(CountingPort::unlocks, 1);
  EXPECT_FALSE(scan_.IsBusy(Read::Scan));
}

TEST_F(ReadTickets, AnAbortLeavesAReadThatIsStartingOrBeingDeliveredAlone) {
  const auto ticket = scan_.BeginRead(Read::Micr);
  scan_.ParkLock(Read::Micr, ticket, Locked());
  EXPECT_EQ(scan_.AbortRead(Read::Micr), 0u) << "its start decides how a starting read ends";
  scan_.Accept(Read::Micr, ticket);
  EXPECT_EQ(scan_.BeginDelivery(Read::Micr), ticket);
  EXPECT_EQ(scan_.AbortRead(Read::Micr), 0u) << "no second result for a read already delivered";
  // Neither refused abort touched the parked lock; the end that follows gives it back.
  EXPECT_EQ(CountingPort::unlocks, 0);
  EXPECT_TRUE(scan_.EndRead(Read::Micr, ticket));
  EXPECT_EQ(CountingPort::unlocks, 1);
  // Teardown with a lock parked gives it back.
  const auto next = scan_.BeginRead(Read::Scan);
  // This read is never accepted: Release gives back the lock of a read that is still starting too,
  // taking unlocks from 1 to 2.
  scan_.ParkLock(Read::Scan, next, Locked());
  scan_.Release();
  EXPECT_EQ(CountingPort::unlocks, 2);
}

TEST_F(ReadTickets, AnAbortGivesTheLockBackAtOnceAndKeepsTheReadBusyUntilItsResultIsDelivered) {
  const auto ticket = scan_.BeginRead(Read::Scan);
  scan_.ParkLock(Read::Scan, ticket, Locked());
  scan_.Accept(Read::Scan, ticket);
  ASSERT_EQ(scan_.AbortRead(Read::Scan), ticket);
  EXPECT_EQ(CountingPort::unlocks, 1) << "the port goes back at once";
  EXPECT_TRUE(scan_.IsBusy(Read::Scan)) << "busy until the application heard of it";
  EXPECT_EQ(scan_.BeginRead(Read::Scan), 0u);
  EXPECT_EQ(scan_.AbortRead(Read::Scan), 0u) << "given up once";
  EXPECT_EQ(scan_.BeginDelivery(Read::Scan), 0u) << "a late block is not delivered as a second result";
  EXPECT_FALSE(scan_.AwaitStart(Read::Scan));
  EXPECT_TRUE(scan_.EndRead(Read::Scan, ticket));
  EXPECT_EQ(CountingPort::unlocks, 1);
  EXPECT_FALSE(scan_.IsBusy(Read::Scan));
}

TEST_F(ReadTickets, DataIsDeliveredOnlyToAReadThePrinterTookAndOnce) {
  const auto ticket = scan_.BeginRead(Read::Micr);
  EXPECT_FALSE(scan_.AwaitStart(Read::Micr)) << "its command has not gone: not its answer, dropped at once";
  EXPECT_EQ(scan_.BeginDelivery(Read::Micr), 0u) << "still starting";
  scan_.Accept(Read::Micr, ticket);
  EXPECT_TRUE(scan_.AwaitStart(Read::Micr));
  EXPECT_EQ(scan_.BeginDelivery(Read::Micr), ticket);
  EXPECT_FALSE(scan_.AwaitStart(Read::Micr));
  EXPECT_EQ(scan_.BeginDelivery(Read::Micr), 0u) << "a second text for the same read";
  // Takes the read back from being delivered to pending under the same ticket, so the next
  // BeginDelivery can claim it again.
  scan_.CancelDelivery(Read::Micr, ticket);
  EXPECT_EQ(scan_.BeginDelivery(Read::Micr), ticket) << "pending again after a delivery that did not happen";
  EXPECT_TRUE(scan_.EndRead(Read::Micr, ticket));
  EXPECT_FALSE(scan_.AwaitStart(Read::Micr)) << "no read";
}

// Data that comes once the read's command went waits for its start, and only for that.
TEST_F(ReadTickets, DataWhileTheCommandGoesWaitsUntilTheStartResolves) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "the start failed");
    const auto ticket = scan_.BeginRead(Read::Scan);
    // Marks the command as on its way. Before this call AwaitStart returns false at once; after
    // it, AwaitStart blocks until Accept or an end settles the start.
    scan_.Sending(Read::Scan, ticket);
    std::atomic<int> answer{-1};
    std::thread data([&] { answer = scan_.AwaitStart(Read::Scan) ? 1 : 0; });
    // Time for the thread to reach its wait. A thread that is slow to start leaves answer at -1 as
    // well, so it cannot fail the check.
    platform::SleepMs(50);
    EXPECT_EQ(answer.load(), -1) << "waits while the start is unresolved";
    if (accepted) {
      scan_.Accept(Read::Scan, ticket);
    } else {
      scan_.EndRead(Read::Scan, ticket);
    }
    data.join();
    EXPECT_EQ(answer.load(), accepted ? 1 : 0);
    // The accepted read is still busy here, and the next round's BeginRead would get 0. After a
    // failed start there is nothing left to end.
    scan_.EndAnyRead(Read::Scan);
  }
}

TEST_F(ReadTickets, EndsRacingFromThreadsGiveEachLockBackOnce) {
  for (int round = 0; round < 200; ++round) {
    const auto ticket = scan_.BeginRead(Read::Micr);
    scan_.ParkLock(Read::Micr, ticket, Locked());
    scan_.Accept(Read::Micr, ticket);
    std::vector<std::thread> enders;
    enders.emplace_back([&] { scan_.EndRead(Read::Micr, ticket); });
    enders.emplace_back([&] { scan_.AbortRead(Read::Micr); });
    // Whichever thread comes first, the read is over once all three have run: an abort alone would
    // leave it busy, but either of the other two ends it. The next round can therefore start.
    enders.emplace_back([&] { scan_.EndAnyRead(Read::Micr); });
    for (auto& t : enders) t.join();
  }
  // One lock per round over 200 rounds. Fewer unlocks would mean a lock left parked, more would
  // mean one given back twice.
  EXPECT_EQ(CountingPort::locks, 200);
  EXPECT_EQ(CountingPort::unlocks, 200);
}

} // namespace
} // namespace krv
