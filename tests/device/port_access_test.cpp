// The ready-wait exchange, the port lock and the result mappings, against a scripted entry
// table in place of the port manager.
#include "KrvStmApi.h"
#include "device/CPortHandlerInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace krv {
namespace {

// A port manager made of answers the test sets. One test at a time uses it.
struct ScriptedPort {
  // The defaults describe a ready printer: state 1, status words of 0 and reads that succeed. A
  // test therefore sets just the values it is about.
  std::uint32_t connectionState = 1;
  std::uint32_t connectionStatus = 0;
  std::uint32_t printerStatus = 0;
  std::uint32_t printerStatusRead = 0; // the status the printer-status read returns
  std::uint16_t extendedStatus = 0;
  std::uint32_t extendedStatusRead = 0;
  // Makes the extended-status read return its status but leave the caller's variable untouched.
  bool extendedWritesNothing = false;
  std::uint32_t lockStatus = 0;
  // Returned for entering exclusive mode; leaving it returns 0 whatever is set here.
  std::uint32_t exclusiveEnterStatus = 0;
  std::uint32_t sendStatus = 0;
  // 0 stands for the length of the command, so a send reports itself as complete unless a test
  // sets another count.
  std::uint64_t sendWritten = 0;
  std::uint64_t sendReplyLength = 0;
  int sends = 0;
  int stateReads = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> valueIoctls; // (code, value)
  // Holds lock, unlock and exclusive-mode calls in the order they came. Sends and status reads are
  // only counted or answered, so a test can compare the whole list with the lock traffic it
  // expects.
  std::vector<std::string> calls;
  std::function<void(ScriptedPort&)> onStateRead; // runs before each connection-state answer
};

// The scripted entries are free functions with no context argument, so they reach the running
// test's port through this pointer. It is set in SetUp and null again after TearDown.
ScriptedPort* g_port = nullptr;

std::uint32_t ScriptedLock(PortHandle, std::uint32_t) {
  g_port->calls.push_back("Lock");
  return g_port->lockStatus;
}

std::uint32_t ScriptedUnlock(PortHandle) {
  g_port->calls.push_back("Unlock");
  return 0;
}

std::uint32_t ScriptedIoctl(PortHandle, std::uint32_t code, const void* in, std::uint64_t inLength, void* out, std::uint64_t,
                            std::uint64_t*) {
  switch (code) {
  case kIoctlConnectionState:
    // Counted before the hook runs, so the hook sees the number of its own read: 1 on the first.
    ++g_port->stateReads;
    if (g_port->onStateRead) g_port->onStateRead(*g_port);
    // The value is written even when connectionStatus is a failure. A failed read thus still
    // leaves a ready-looking state behind, and the caller can tell only from the returned status.
    std::memcpy(out, &g_port->connectionState, 4);
    return g_port->connectionStatus;
  case kIoctlPrinterStatus:
    std::memcpy(out, &g_port->printerStatus, 4);
    return g_port->printerStatusRead;
  case kIoctlExtendedStatus:
    // Two bytes are written here against four for the other two reads, so the upper half of a
    // 32-bit variable keeps what it held.
    if (!g_port->extendedWritesNothing) std::memcpy(out, &g_port->extendedStatus, 2);
    return g_port->extendedStatusRead;
  case kIoctlExclusiveMode: {
    std::uint32_t value = 0;
    // An input that is not four bytes long is not read, and the value stays 0.
    if (inLength == 4) std::memcpy(&value, in, 4);
    g_port->valueIoctls.emplace_back(code, value);
    g_port->calls.push_back(value == kModeEnter ? "EnterExclusive" : "LeaveExclusive");
    return value == kModeEnter ? g_port->exclusiveEnterStatus : 0;
  }
  default:
    return 0x80000005;
  }
}

std::uint32_t ScriptedSendReceive(PortHandle, const std::uint8_t*, std::uint64_t length, std::uint64_t* written, std::uint32_t,
                                  std::uint32_t, std::uint8_t*, std::uint64_t, std::uint64_t* replyLength) {
  ++g_port->sends;
  if (written) *written = g_port->sendWritten ? g_port->sendWritten : length;
  if (replyLength) *replyLength = g_port->sendReplyLength;
  return g_port->sendStatus;
}

class PortAccess : public ::testing::Test {
protected:
  // Only four entries are scripted. Clearing the table first puts the others back to their
  // defaults, whatever an earlier test left in them.
  void SetUp() override {
    g_port = &port;
    auto& e = CPortHandlerInterface::Entries();
    e = {};
    e.lock = ScriptedLock;
    e.unlock = ScriptedUnlock;
    e.ioctl = ScriptedIoctl;
    e.sendReceive = ScriptedSendReceive;
  }
  void TearDown() override {
    // The table is emptied before the pointer goes, because the scripted entries use g_port
    // without a check.
    CPortHandlerInterface::Entries() = {};
    g_port = nullptr;
    // The offset belongs to the process, not to the fixture, so a shift made by the wrap test
    // would otherwise reach later tests.
    platform::SetTickCountOffset(0);
  }

  // Sends a fixed three-byte command on handle 7, a number the scripted entries ignore. With the
  // default ready wait of 0, a printer that is not ready shows up as kPmTimeout with nothing sent.
  std::uint32_t Send(std::uint16_t flags, std::uint32_t readyWait = 0, std::uint32_t* written = nullptr,
                     std::uint32_t* replyLength = nullptr) {
    const std::uint8_t command[] = {0x10, 0x04, 0x01};
    std::uint8_t reply[8];
    return CPortHandlerInterface::SendReceiveWait(7, command, sizeof command, written, readyWait, 0x50001, reply, sizeof reply,
                                                  replyLength, 1000, 0, flags);
  }

  ScriptedPort port;
};

// With flags 0 the cases turn on bit 3 of the printer status. Flag 0x1 moves the decision to the
// extended status: 0x10 blocks, and so do 0x4 and 0x8 together. Adding flag 0x2 makes 0x4 alone
// block, adding flag 0x4 makes 0x8 alone block, and with both added it again takes the pair. So
// extended 0x4 waits under flags 0x3 but sends under 0x7.
TEST_F(PortAccess, ReadyWaitDecidesFromStateAndStatus) {
  struct Case {
    const char* what;
    std::uint32_t state;
    std::uint32_t printerStatus;
    std::uint16_t extended;
    std::uint16_t flags;
    bool sends;
  } cases[] = {
      {"not responding sends at once", 5, 0x8, 0x1C, 0, true},
      {"online and ready", 1, 0, 0, 0, true},
      {"online, status bit 3 busy", 1, 0x8, 0, 0, false},
      {"state 7 ready", 7, 0, 0, 0, true},
      {"state 2 ready", 2, 0, 0, 0, true},
      {"state 0 never ready", 0, 0, 0, 0, false},
      {"state 3 never ready", 3, 0, 0, 0, false},
      {"state 8 never ready", 8, 0, 0, 0, false},
      {"offline command, 0x4 and 0x8 together wait", 1, 0x8, 0xC, 0x1, false},
      {"offline command, 0x4 alone sends", 1, 0x8, 0x4, 0x1, true},
      {"offline command, 0x8 alone sends", 1, 0, 0x8, 0x1, true},
      {"offline command, 0x10 waits", 1, 0, 0x10, 0x1, false},
      {"mechanical bit 1, 0x4 set waits", 1, 0, 0x4, 0x3, false},
      {"mechanical bit 1, 0x8 set sends", 1, 0, 0x8, 0x3, true},
      {"mechanical bit 2, 0x8 set waits", 1, 0, 0x8, 0x5, false},
      {"mechanical bits 1 and 2, 0x4 set sends", 1, 0, 0x4, 0x7, true},
      {"mechanical bits 1 and 2, both set waits", 1, 0, 0xC, 0x7, false},
      {"mechanical, ready but 0x10 waits", 1, 0, 0x0 | 0x10, 0x3, false},
  };
  for (const Case& c : cases) {
    // Assigning in place resets the counters for each case while g_port keeps pointing at the same
    // object.
    port = ScriptedPort{};
    port.connectionState = c.state;
    port.printerStatus = c.printerStatus;
    port.extendedStatus = c.extended;
    const std::uint32_t status = Send(c.flags);
    EXPECT_EQ(status, c.sends ? 0u : kPmTimeout) << c.what;
    EXPECT_EQ(port.sends, c.sends ? 1 : 0) << c.what;
  }
}

TEST_F(PortAccess, ReadyWaitRetriesUntilItsBound) {
  port.connectionState = 3;
  const std::uint32_t start = platform::TickCount();
  EXPECT_EQ(Send(0, 350), kPmTimeout);
  // Polled every 100 ms: the first check and about three more.
  EXPECT_GE(port.stateReads, 3);
  // Only lower bounds are checked, because a loaded machine can stretch each sleep, which
  // lengthens the wait and lowers the number of polls.
  EXPECT_GE(platform::TicksSince(start), 350u);
  EXPECT_EQ(port.sends, 0);
}

TEST_F(PortAccess, ReadyWaitRunsItsWholeBoundAcrossTheWrapOfTheTickCount) {
  // The count starts 40 s before its wrap and each state read moves it on by 30 s: a bound of
  // 100 s ends the wait after the fourth read, although the count wrapped after the first.
  platform::SetTickCountOffset(0);
  // Unsigned arithmetic wraps modulo 2^32, so this offset added to the current count gives
  // 0xFFFFFFFF - 40000. That holds only because the offset was set to 0 first, which makes
  // TickCount return the unshifted count.
  std::uint32_t offset = (0xFFFFFFFFu - 40000u) - platform::TickCount();
  platform::SetTickCountOffset(offset);
  port.connectionState = 3;
  // The offset is captured by reference so that the jumps add up from one read to the next.
  port.onStateRead = [&offset](ScriptedPort& p) {
    offset += 30000;
    platform::SetTickCountOffset(offset);
    // A wait that misses its end across the wrap would never stop: become ready instead.
    if (p.stateReads >= 10) p.connectionState = 1;
  };
  // After the four reads 30, 60, 90 and 120 s have passed, and the last is the first to reach 100
  // s. Comparing against an absolute end would fail here: the start plus 100000 wraps to 59999,
  // which the starting count already exceeds, so the wait would end at once.
  EXPECT_EQ(Send(0, 100000), kPmTimeout);
  EXPECT_EQ(port.stateReads, 4);
  EXPECT_EQ(port.sends, 0);
}

TEST_F(PortAccess, ReadyWaitTakesAnUnwrittenExtendedStatusAsTheState) {
  // The extended status is read into the variable that holds the state: a read that writes
  // nothing leaves state 1 (no 0x4, 0x8 or 0x10) to be tested, so the command goes.
  port.extendedWritesNothing = true;
  EXPECT_EQ(Send(0x1), 0u);
}

// kPmValueNotAvailable counts as "not ready yet" and so ends as kPmTimeout under a wait of 0,
// while another failure comes back unchanged. The printer status is tried with flags 0 and the
// extended status with flag 0x1, since each decides under those flags.
TEST_F(PortAccess, ValueNotAvailableMeansNotReadyAndOtherReadFailuresAreReturned) {
  // Every value read reads as ready here; only the status of the read decides.
  struct Case {
    const char* what;
    std::uint32_t stateRead, printerRead, extendedRead;
    std::uint16_t flags;
    std::uint32_t result;
  } cases[] = {
      {"connection state not available", kPmValueNotAvailable, 0, 0, 0, kPmTimeout},
      {"printer status not available", 0, kPmValueNotAvailable, 0, 0, kPmTimeout},
      {"extended status not available", 0, 0, kPmValueNotAvailable, 0x1, kPmTimeout},
      {"mechanical, extended status not available", 0, 0, kPmValueNotAvailable, 0x3, kPmTimeout},
      {"printer status read fails", 0, 0x80000001, 0, 0, 0x80000001},
      {"extended status read fails", 0, 0, 0x80000001, 0x1, 0x80000001},
  };
  for (const Case& c : cases) {
    port = ScriptedPort{};
    port.connectionStatus = c.stateRead;
    port.printerStatusRead = c.printerRead;
    port.extendedStatusRead = c.extendedRead;
    EXPECT_EQ(Send(c.flags), c.result) << c.what;
    EXPECT_EQ(port.sends, 0) << c.what;
  }
}

TEST_F(PortAccess, StateReadFailureIsReturnedWhenNotResponding) {
  // State 5 with a successful read sends at once. Here the same value is written but the read
  // fails, and the failure wins: it is returned and nothing is sent.
  port.connectionState = 5;
  port.connectionStatus = 0x80000001;
  EXPECT_EQ(Send(0), 0x80000001u);
  EXPECT_EQ(port.sends, 0);
}

TEST_F(PortAccess, MissingEntryPoints) {
  CPortHandlerInterface::Entries().ioctl = nullptr;
  EXPECT_EQ(Send(0), kPmTimeout) << "no Ioctl: the printer never reads as ready";
  CPortHandlerInterface::Entries().ioctl = ScriptedIoctl;
  CPortHandlerInterface::Entries().sendReceive = nullptr;
  port.stateReads = 0;
  EXPECT_EQ(Send(0, 5000), kPmEntryPointMissing);
  EXPECT_EQ(port.stateReads, 0) << "a missing SendReceive fails before any wait";
  CPortHandlerInterface::Entries().lock = nullptr;
  // Lock reports the empty entry itself, so its callers need no null check of their own.
  EXPECT_EQ(CPortHandlerInterface::Lock(1, 0), kPmEntryPointMissing);
  EXPECT_TRUE(port.calls.empty());
}

TEST_F(PortAccess, CountsLargerThan32BitsAreCut) {
  std::uint32_t written = 0;
  std::uint32_t replyLength = 0;
  // The low 32 bits of this count are 0, so plain truncation would report that nothing was
  // written. The expected result is the largest 32-bit value instead.
  port.sendWritten = 0x100000000ull;
  port.sendReplyLength = 3;
  EXPECT_EQ(Send(0, 0, &written, &replyLength), 0u) << "a cut count on success stays a success";
  EXPECT_EQ(written, 0xFFFFFFFFu);
  EXPECT_EQ(replyLength, 3u);

  port.sendStatus = 0x80000001;
  port.sendReplyLength = 0x1FFFFFFFFull;
  // On a failing send, a cut count replaces the port manager's own status with kPmBufferTooSmall.
  // Both counts are too large in this call, as sendWritten keeps its value from above.
  EXPECT_EQ(Send(0, 0, &written, &replyLength), kPmBufferTooSmall);
  EXPECT_EQ(replyLength, 0xFFFFFFFFu);
}

TEST_F(PortAccess, PortLockPlainAndExclusive) {
  {
    // The inner scope ends the lock's life before the calls are compared, so that the destructor's
    // Unlock is in the list.
    CPortLock lock(7, 0);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(lock.Result(), 0);
  }
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Lock", "Unlock"}));

  port.calls.clear();
  port.exclusiveEnterStatus = kPmExclusiveAlreadyOn;
  {
    CPortLock lock(7, 1);
    EXPECT_EQ(lock.Status(), 0u) << "exclusive mode already on is a success";
  }
  // Exclusive mode is left on release even though it was already on before this lock asked for it,
  // and it is left before the port is unlocked.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Lock", "EnterExclusive", "LeaveExclusive", "Unlock"}));
}

TEST_F(PortAccess, PortLockWhoseExclusiveModeFailsStillUnlocks) {
  port.exclusiveEnterStatus = kPmTimeout;
  {
    CPortLock lock(7, 1);
    // IsLocked tells only that the port itself was locked. A caller that needs exclusive mode has
    // to look at Result, which is an error here although the lock is held.
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(lock.Status(), kPmTimeout);
    EXPECT_EQ(lock.Result(), KRV_ERR_LOCKED);
  }
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Lock", "EnterExclusive", "LeaveExclusive", "Unlock"}));
}

TEST_F(PortAccess, PortLockRefusedReleasesNothing) {
  port.lockStatus = kPmTimeout;
  {
    CPortLock lock(7, 1);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.Result(), KRV_ERR_LOCKED);
  }
  // A refused lock neither tries exclusive mode nor unlocks on destruction; an unlock here would
  // release something this object never took.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"Lock"}));

  CPortHandlerInterface::Entries() = {};
  CPortLock missing(7, 1);
  EXPECT_EQ(missing.Status(), kPmEntryPointMissing);
  EXPECT_EQ(missing.Result(), KRV_ERR_NO_PORT_MANAGER);
}

// A time-out from the lock means that someone else holds the port, hence KRV_ERR_LOCKED, while
// from another call it stays a time-out. Resource shortage and a short buffer keep their own
// errors only outside the lock. Codes without a mapping of their own become KRV_ERR_ACCESS on both
// sides.
TEST(PortResultMapping, LockAndOtherCallsMapApart) {
  struct Case {
    std::uint32_t status;
    std::int32_t lock;
    std::int32_t other;
  } cases[] = {
      {0, 0, 0},
      {kPmResourceShortage, KRV_ERR_ACCESS, KRV_ERR_NO_MEMORY},
      {kPmBufferTooSmall, KRV_ERR_ACCESS, KRV_ERR_BUFFER_OVERFLOW},
      {kPmEntryPointMissing, KRV_ERR_NO_PORT_MANAGER, KRV_ERR_NO_PORT_MANAGER},
      {kPmTimeout, KRV_ERR_LOCKED, KRV_ERR_TIMEOUT},
      {kPmValueNotAvailable, KRV_ERR_ACCESS, KRV_ERR_ACCESS},
      {0x80000001, KRV_ERR_ACCESS, KRV_ERR_ACCESS},
      {kPmDirectIoPartial, KRV_ERR_ACCESS, KRV_ERR_ACCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapLockResult(c.status), c.lock) << std::hex << c.status;
    EXPECT_EQ(MapPortResult(c.status), c.other) << std::hex << c.status;
  }
}

} // namespace
} // namespace krv
