// Port access through the simulated port manager, loaded the way the module's start loads the
// real one: the port lock across threads and against other clients, exclusive mode, and the
// ready-wait exchange.
#include "KrvStmApi.h"
#include "device/CPortHandlerInterface.h"
#include "portmgr/pmsim_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace krv {
namespace {

// The simulator's device and the handle opened in SetUp must use the same name, or Open would not
// find the printer.
const std::u16string kPort = u"pipe://RP/USB002";

class PortLockOnSimulatedPrinter : public ::testing::Test {
protected:
  // The library is loaded once for the whole suite; what changes from test to test is the
  // simulator's state and the handle.
  static void SetUpTestSuite() { ASSERT_EQ(CPortHandlerInterface::Load(), 0u); }
  static void TearDownTestSuite() { CPortHandlerInterface::Unload(); }

  void SetUp() override {
    ASSERT_TRUE(sim_.Loaded()) << sim_.Error();
    ASSERT_EQ(sim_.Reset(), 0u);
    ASSERT_EQ(sim_.Add(pmsim::Device{kPort}.Model(u"RP-Q1200")), 0u);
    ASSERT_EQ(CPortHandlerInterface::Open(reinterpret_cast<const WChar*>(kPort.c_str()), &handle_), 0u);
  }
  void TearDown() override {
    // The handle is still 0 when SetUp stopped at a failed assertion, since TearDown runs in that
    // case too.
    if (handle_ != 0) {
      EXPECT_EQ(CPortHandlerInterface::Close(handle_), 0u);
    }
    // Misuse recorded by the simulator fails a test whose own checks passed. The list is read
    // after Close, so that closing is covered, and before the reset.
    for (const auto& v : sim_.Violations()) ADD_FAILURE() << "port manager saw: " << v.text;
    sim_.Reset();
  }

  // Asks the simulator anew on each call, so the result shows nested locks as they stand at that
  // moment.
  std::uint32_t LockDepth() { return sim_.Port(kPort).lockDepth; }

  pmsim::Control sim_;
  PortHandle handle_ = 0;
};

TEST_F(PortLockOnSimulatedPrinter, LoadResolvesEveryEntryPoint) {
  const auto& e = CPortHandlerInterface::Entries();
  EXPECT_TRUE(e.open && e.close && e.lock && e.unlock && e.sendReceive && e.ioctl && e.registerCallback && e.unregisterCallback);
  EXPECT_EQ(CPortHandlerInterface::Load(), 0u) << "a second load keeps the library it has";
}

TEST_F(PortLockOnSimulatedPrinter, LockTakenOnOneThreadIsReleasedOnAnother) {
  // The way a check read parks its lock: taken on the application's thread, released by the
  // thread that ends the read.
  auto held = std::make_unique<CPortLock>(handle_, 1);
  ASSERT_TRUE(held->IsLocked());
  ASSERT_EQ(held->Result(), 0);
  EXPECT_EQ(LockDepth(), 1u);
  EXPECT_EQ(sim_.Port(kPort).exclusive, 1u);
  // The destructor leaves exclusive mode and unlocks on the new thread. Joining at once makes sure
  // that it has finished before the depth is read. A lock owned by its thread, such as std::mutex,
  // could not be released this way.
  std::thread([&] { held.reset(); }).join();
  EXPECT_EQ(LockDepth(), 0u);
  EXPECT_EQ(sim_.Port(kPort).exclusive, 0u);
}

TEST_F(PortLockOnSimulatedPrinter, LockIsRefusedAtOnceWhileAnotherClientHoldsThePort) {
  ASSERT_EQ(sim_.ForeignLock(kPort, true), 0u);
  {
    CPortLock lock(handle_, 0);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.Status(), kPmTimeout);
    EXPECT_EQ(lock.Result(), KRV_ERR_LOCKED);
  }
  // The refused lock has already been destroyed here, so Lock being the last call also shows that
  // no unlock followed it.
  const auto calls = sim_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().entry, static_cast<std::uint32_t>(PMSIM_EP_LOCK));
  EXPECT_EQ(calls.back().timeoutMs, 0u) << "the port lock never waits";
  ASSERT_EQ(sim_.ForeignLock(kPort, false), 0u);
  // The same handle succeeds once the other client lets go, so a refusal leaves nothing behind
  // that blocks later attempts.
  CPortLock lock(handle_, 0);
  EXPECT_TRUE(lock.IsLocked());
}

TEST_F(PortLockOnSimulatedPrinter, AnotherHandleOfThePortIsRefusedWhileTheLockIsHeld) {
  PortHandle other = 0;
  ASSERT_EQ(CPortHandlerInterface::Open(reinterpret_cast<const WChar*>(kPort.c_str()), &other), 0u);
  {
    CPortLock mine(handle_, 0);
    ASSERT_TRUE(mine.IsLocked());
    // All three locks are taken on one thread. The port manager tells holders apart by handle: the
    // second lock on handle_ nests to depth 2, while the one on the other handle is refused.
    CPortLock again(handle_, 0);
    EXPECT_TRUE(again.IsLocked()) << "the holder may lock again";
    EXPECT_EQ(LockDepth(), 2u);
    CPortLock theirs(other, 0);
    EXPECT_EQ(theirs.Result(), KRV_ERR_LOCKED);
  }
  // The two granted locks took the depth from 2 back to 0; the refused one released nothing.
  EXPECT_EQ(LockDepth(), 0u);
  {
    CPortLock theirs(other, 0);
    EXPECT_TRUE(theirs.IsLocked()) << "free again once every lock of the holder is released";
    CPortLock mine(handle_, 0);
    EXPECT_EQ(mine.Result(), KRV_ERR_LOCKED);
  }
  EXPECT_EQ(CPortHandlerInterface::Close(other), 0u);
}

TEST_F(PortLockOnSimulatedPrinter, ExchangeWaitsForReadinessThenSends) {
  const pmsim::Bytes query = {0x10, 0x04, 0x01};
  // The rule answers only these exact three bytes, so the one-byte reply below shows that the
  // command arrived whole.
  ASSERT_EQ(sim_.Script(kPort, pmsim::Rule::Exact(query).Reply({0x16})), 0u);
  std::uint8_t reply[8] = {};
  std::uint32_t replyLength = 0;
  std::uint32_t written = 0;
  CPortLock lock(handle_, 0);
  ASSERT_TRUE(lock.IsLocked());
  // The 1000 is the bound of the ready wait; the 5000 further on is a separate argument of the
  // exchange.
  EXPECT_EQ(CPortHandlerInterface::SendReceiveWait(handle_, query.data(), 3, &written, 1000, 0x100, reply, sizeof reply,
                                                   &replyLength, 5000, 0, 0),
            0u);
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(replyLength, 1u);
  EXPECT_EQ(reply[0], 0x16);

  // A busy printer (status bit 3) is waited for until the bound runs out.
  ASSERT_EQ(sim_.SetStatus(kPort, 0x8, false), 0u);
  // A ready wait of 0 turns the busy state into kPmTimeout without a delay. Both counts are
  // optional and are passed as null here.
  EXPECT_EQ(CPortHandlerInterface::SendReceiveWait(handle_, query.data(), 3, nullptr, 0, 0x100, reply, sizeof reply, nullptr,
                                                   5000, 0, 0),
            kPmTimeout);
  // A printer that does not respond takes the command at once.
  ASSERT_EQ(sim_.SetConnectionState(kPort, kConnectionNotResponding, false), 0u);
  // The busy bit set above has not been cleared, so this also shows that the connection state is
  // looked at before the printer status.
  EXPECT_EQ(CPortHandlerInterface::SendReceiveWait(handle_, query.data(), 3, nullptr, 0, 0x100, reply, sizeof reply, nullptr,
                                                   5000, 0, 0),
            0u);
}

} // namespace
} // namespace krv
