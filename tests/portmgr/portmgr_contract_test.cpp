// The contract of the simulated port manager, driven through its eight entry points and its
// control interface, loaded from the staged path as the library loads it.
#include "portmgr/pmsim_control.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The device each test starts with. The part after "RP/" is the name under which the device tree
// lists it.
const std::u16string kPort = u"pipe://RP/USB002";
// A device on another transport, added by the test that needs two entries in the device tree.
const std::u16string kNetPort = u"tcp://10.0.0.5/RP/NET001";

// Loads the port manager on first use and keeps that one instance for the whole run. State
// therefore carries over between tests unless it is reset, and callbacks, which have no fixture at
// hand, can reach the same instance.
pmsim::Control& Sim() {
  static pmsim::Control control;
  return control;
}

// Gives each test a freshly reset port manager with one device, kPort. Tests may end with handles
// open or locks held, since the reset on either side of them clears what they leave.
class PortManager : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no entry point is called when the
    // library did not load; the message names the path that was tried.
    ASSERT_TRUE(sim.Loaded()) << sim.Error() << " (" << pmsim::DefaultPath() << ")";
    ASSERT_EQ(sim.Reset(), PM_OK);
    ASSERT_EQ(sim.Add(pmsim::Device{kPort}.Model(u"RP-Q1200")), PM_OK);
  }
  void TearDown() override { sim.Reset(); }

  // Uses EXPECT because gtest's fatal checks return without a value and so fit void functions
  // only; a failed open still returns its handle. Handle 0 is never valid, which lets tests use it
  // for "none".
  std::uint64_t OpenPort(const std::u16string& address = kPort) {
    std::uint64_t h = 0;
    EXPECT_EQ(pm.Open(address.c_str(), &h, 1), PM_OK);
    EXPECT_NE(h, 0u);
    return h;
  }

  // Finds the kind anywhere in the log, whatever else was noted. The log grows during a test, so
  // one that repeats a scenario clears it in between.
  bool HasViolation(std::uint32_t kind) const {
    for (const pmsim::Violation& v : sim.Violations()) {
      if (v.kind == kind) return true;
    }
    return false;
  }

  // The size of reply is the capacity passed on, so callers size the vector to choose how much
  // fits. The count of bytes written is dropped; replyLength is what the port manager reports,
  // which can exceed the capacity.
  std::uint32_t Send(std::uint64_t h, const pmsim::Bytes& command, std::vector<std::uint8_t>& reply,
                     std::uint64_t& replyLength, std::uint32_t kind = 0, std::uint32_t timeoutMs = 1000) {
    std::uint64_t written = 0;
    return pm.SendReceive(h, command.data(), command.size(), &written, kind, timeoutMs, reply.data(), reply.size(),
                          &replyLength);
  }

  pmsim::Control& sim = Sim();
  const pmsim::PortManagerApi& pm = Sim().Api();
};

// ---- Ports and the lock --------------------------------------------------------------------

TEST_F(PortManager, OpensDistinctHandlesToOneDeviceAndRefusesUnknownAddresses) {
  const std::uint64_t a = OpenPort();
  const std::uint64_t b = OpenPort();
  EXPECT_NE(a, b);
  EXPECT_EQ(sim.Port(kPort).openHandles, 2u);

  std::uint64_t h = 0;
  EXPECT_NE(pm.Open(u"pipe://RP/USB009", &h, 1), PM_OK);
  EXPECT_EQ(pm.Close(a), PM_OK);
  EXPECT_EQ(pm.Close(b), PM_OK);
  EXPECT_EQ(sim.OpenHandles(), 0u);

  // A closed handle and one never given out are both refused and both noted.
  EXPECT_EQ(pm.Lock(a, 0), PM_E_HANDLE);
  EXPECT_EQ(pm.Unlock(0x7777), PM_E_HANDLE);
  EXPECT_TRUE(HasViolation(PMSIM_V_CALL_AFTER_CLOSE));
  EXPECT_TRUE(HasViolation(PMSIM_V_UNKNOWN_HANDLE));
}

TEST_F(PortManager, AHandleWhoseDeviceWentAwayFailsWithoutABreach) {
  const std::uint64_t h = OpenPort();
  ASSERT_EQ(sim.Remove(kPort), PM_OK); // unplugged: the client does not know yet
  // Same status as for a closed handle, but nothing is noted, because the client broke no rule: it
  // could not know that the device was gone.
  EXPECT_EQ(pm.Lock(h, 0), PM_E_HANDLE);
  EXPECT_EQ(pm.Close(h), PM_E_HANDLE);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(PortManager, LockTakenOnOneThreadIsReleasedOnAnother) {
  const std::uint64_t h = OpenPort();
  const std::uint64_t other = OpenPort();
  // Starts as no valid result, so PM_OK can only come from the thread; the join makes reading it
  // here well ordered.
  std::uint32_t locked = ~0u;
  std::thread([&] { locked = pm.Lock(h, 0); }).join();
  ASSERT_EQ(locked, PM_OK);
  EXPECT_EQ(sim.Port(kPort).lockOwner, h);

  EXPECT_EQ(pm.Unlock(h), PM_OK);
  EXPECT_EQ(sim.Port(kPort).lockDepth, 0u);
  // The second handle could not get the lock while h held it, so a grant without waiting proves
  // that the release from this thread worked.
  EXPECT_EQ(pm.Lock(other, 0), PM_OK);

  // The call log tells the two threads apart.
  std::uint64_t lockThread = 0, unlockThread = 0;
  for (const pmsim::Call& c : sim.Calls()) {
    // The other handle's Lock is in the log too, made on this thread; counting it would hide the
    // difference looked for.
    if (c.handle != h) continue;
    if (c.entry == PMSIM_EP_LOCK) lockThread = c.thread;
    if (c.entry == PMSIM_EP_UNLOCK) unlockThread = c.thread;
  }
  EXPECT_NE(lockThread, 0u);
  EXPECT_NE(lockThread, unlockThread);
  EXPECT_EQ(unlockThread, sim.ThreadToken());
  EXPECT_EQ(pm.Unlock(other), PM_OK);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(PortManager, LockWithoutWaitIsRefusedAtOnceWhileAnotherClientHoldsThePort) {
  struct Case {
    const char* holder;
    bool foreign;
  };
  // The two holders must look the same to the waiting handle. A foreign client has no handle here,
  // so holder stays 0 and its lock is switched through the control interface; the other case takes
  // and releases the lock by a second handle of the same port.
  for (const Case c : {Case{"another client", true}, Case{"another handle of the port", false}}) {
    SCOPED_TRACE(c.holder);
    const std::uint64_t h = OpenPort();
    const std::uint64_t holder = c.foreign ? 0 : OpenPort();
    if (c.foreign) {
      ASSERT_EQ(sim.ForeignLock(kPort, true), PM_OK);
    } else {
      ASSERT_EQ(pm.Lock(holder, 0), PM_OK);
    }
    EXPECT_EQ(pm.Lock(h, 0), PM_E_TIMEOUT);
    // A wait that runs out gives the same status as no wait at all, so a caller cannot tell from
    // it which of the two happened.
    EXPECT_EQ(pm.Lock(h, 30), PM_E_TIMEOUT);

    // A waiting Lock is granted once the holder lets go, from whatever thread.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (c.foreign) {
        sim.ForeignLock(kPort, false);
      } else {
        pm.Unlock(holder);
      }
    });
    // The holder lets go after about 30 ms; the limit is large so that a slow machine does not
    // fail the test, and the call returns as soon as the lock is free.
    EXPECT_EQ(pm.Lock(h, 10000), PM_OK);
    // The thread refers to this round's c and holder, so it must end before the round does, and
    // before holder is closed below.
    release.join();
    EXPECT_EQ(sim.Port(kPort).lockOwner, h);
    EXPECT_EQ(pm.Unlock(h), PM_OK);
    EXPECT_EQ(pm.Close(h), PM_OK);
    if (holder) {
      EXPECT_EQ(pm.Close(holder), PM_OK);
    }
  }
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(PortManager, LockIsReentrantForItsHandleAndEachLockNeedsItsUnlock) {
  const std::uint64_t h = OpenPort();
  const std::uint64_t other = OpenPort();
  ASSERT_EQ(pm.Lock(h, 0), PM_OK);
  ASSERT_EQ(pm.Lock(h, 0), PM_OK);
  EXPECT_EQ(sim.Port(kPort).lockDepth, 2u);
  EXPECT_EQ(pm.Unlock(h), PM_OK);
  // Depth went from 2 to 1, so the port is still held and the other handle is refused; the next
  // Unlock brings it to 0.
  EXPECT_EQ(pm.Lock(other, 0), PM_E_TIMEOUT);
  EXPECT_EQ(pm.Unlock(h), PM_OK);
  EXPECT_EQ(pm.Lock(other, 0), PM_OK);

  // Unlock by a handle that does not hold the lock changes nothing and is noted.
  EXPECT_NE(pm.Unlock(h), PM_OK);
  // The owner is checked as well as the status: a stray Unlock must not free a lock that another
  // handle relies on.
  EXPECT_EQ(sim.Port(kPort).lockOwner, other);
  EXPECT_TRUE(HasViolation(PMSIM_V_UNLOCK_WITHOUT_LOCK));

  // Close gives back a lock still held, and says so.
  EXPECT_EQ(pm.Close(other), PM_OK);
  EXPECT_EQ(sim.Port(kPort).lockDepth, 0u);
  EXPECT_TRUE(HasViolation(PMSIM_V_CLOSE_WITH_LOCK));
  EXPECT_EQ(pm.Lock(h, 0), PM_OK);
}

TEST_F(PortManager, ExclusiveModeReportsWhenAlreadyOn) {
  const std::uint64_t h = OpenPort();
  ASSERT_EQ(pm.Lock(h, 0), PM_OK);
  const std::uint32_t enter = 2, leave = 1;
  EXPECT_EQ(pm.Ioctl(h, 0x60060005, &enter, 4, nullptr, 0, nullptr), PM_OK);
  // Entering twice has a status of its own, which a client can tell from a real failure; exclusive
  // still reads 1, and a single leave is accepted afterwards.
  EXPECT_EQ(pm.Ioctl(h, 0x60060005, &enter, 4, nullptr, 0, nullptr), PM_E_ALREADY);
  EXPECT_EQ(sim.Port(kPort).exclusive, 1u);
  EXPECT_EQ(pm.Ioctl(h, 0x60060005, &leave, 4, nullptr, 0, nullptr), PM_OK);
  EXPECT_EQ(pm.Unlock(h), PM_OK);
  EXPECT_TRUE(sim.Violations().empty());
}

// ---- Callbacks -----------------------------------------------------------------------------

struct Recorder {
  // Only the count is atomic. The callback thread writes values and thread without a lock, so a
  // test reads them after WaitIdle has returned. The count is raised last, once the other two are
  // stored.
  std::atomic<int> calls{0};
  std::vector<std::uint32_t> values;
  std::uint64_t thread = 0;
  static void Proc(void* ctx, std::uint32_t, const void* data, std::uint64_t size) {
    auto* self = static_cast<Recorder*>(ctx);
    std::uint32_t v = 0;
    // Data that is not four bytes long is recorded as 0, so for such events the number of calls is
    // what counts. The copy avoids assuming that data is aligned for a 32-bit read.
    if (size == 4) std::memcpy(&v, data, 4);
    self->values.push_back(v);
    self->thread = Sim().ThreadToken();
    ++self->calls;
  }
};

TEST_F(PortManager, EventsArriveInOrderOnTheStandInsOwnThread) {
  const std::uint64_t a = OpenPort();
  const std::uint64_t b = OpenPort();
  Recorder ra, rb, other;
  ASSERT_EQ(pm.RegisterCallback(a, 0x50001, &Recorder::Proc, &ra), PM_OK);
  ASSERT_EQ(pm.RegisterCallback(b, 0x50001, &Recorder::Proc, &rb), PM_OK);
  ASSERT_EQ(pm.RegisterCallback(a, 0x40002, &Recorder::Proc, &other), PM_OK);
  // The false makes Inject return without waiting for delivery, so the twenty events queue up and
  // their order is really put to the test.
  for (std::uint32_t i = 0; i < 20; ++i) sim.Inject(kPort, 0x50001, pmsim::U32(i), false);
  ASSERT_EQ(sim.WaitIdle(kPort), PM_OK);

  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(ra.values, expected);
  EXPECT_EQ(rb.values, expected);
  // Registered on the same port for another code: events go by code, not just by handle.
  EXPECT_EQ(other.calls, 0);
  EXPECT_NE(ra.thread, sim.ThreadToken());
  EXPECT_EQ(sim.Registrations(), 3u);
}

// A context on the stack that knows whether it is still registered: a callback that comes
// after UnRegisterCallback or Close returned finds it marked (and under the sanitizers, a
// callback that comes after the frame is gone is caught as a use of a dead stack object).
struct StackContext {
  std::atomic<bool> ended{false};
  std::atomic<int> calls{0};
  // Shared by all contexts, since a late callback must still be counted after the round it belongs
  // to has ended.
  static std::atomic<int> late;
  static void Proc(void* ctx, std::uint32_t, const void*, std::uint64_t) {
    auto* self = static_cast<StackContext*>(ctx);
    // Stretches the callback, so that the ending call often meets one in progress. If that call
    // returned without waiting for it, ended would be set during this sleep and the next line
    // would count it.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (self->ended) ++late;
    ++self->calls;
  }
};
std::atomic<int> StackContext::late{0};

// One round of the race: a second thread injects five events while this one ends the registration.
// It is a void function because the fatal checks need one.
void RegisterInjectAndEnd(pmsim::Control& sim, const pmsim::PortManagerApi& pm, bool byClose, int round) {
  std::uint64_t h = 0;
  ASSERT_EQ(pm.Open(kPort.c_str(), &h, 1), PM_OK);
  StackContext ctx;
  ASSERT_EQ(pm.RegisterCallback(h, 0x50001, &StackContext::Proc, &ctx), PM_OK);
  std::thread injector([&] {
    for (int i = 0; i < 5; ++i) sim.Inject(kPort, 0x50001, pmsim::U32(static_cast<std::uint32_t>(i)), false);
  });
  // Odd rounds give the injector a chance to run first, even rounds go straight on, so the end
  // falls at different points among the events.
  if (round % 2) std::this_thread::yield();
  if (byClose) {
    ASSERT_EQ(pm.Close(h), PM_OK);
  } else {
    ASSERT_EQ(pm.UnRegisterCallback(h, 0x50001, &StackContext::Proc, &ctx), PM_OK);
  }
  // Set only once the ending call has returned. From here on the port manager must not touch ctx,
  // which leaves the stack with this function.
  ctx.ended = true;
  injector.join();
  // After a Close the handle is already gone; closing it again would be noted as a violation, and
  // the test expects none.
  if (!byClose) pm.Close(h);
}

TEST_F(PortManager, NoCallbackRunsAfterUnregisterOrCloseReturns) {
  StackContext::late = 0;
  for (bool byClose : {false, true}) {
    for (int round = 0; round < 200; ++round) RegisterInjectAndEnd(sim, pm, byClose, round);
  }
  // Lets events still queued for the port run out before the count is read, so that a late
  // callback cannot slip past the check.
  sim.WaitIdle();
  EXPECT_EQ(StackContext::late, 0);
  EXPECT_EQ(sim.Registrations(), 0u);
  EXPECT_TRUE(sim.Violations().empty());
}

// Carries into the callback what it needs to end its own registration, by either call. The status
// starts as no valid result, so PM_OK shows that the callback ran and its call returned.
struct SelfEnding {
  const pmsim::PortManagerApi* pm;
  std::uint64_t handle;
  bool byClose;
  std::uint32_t status = ~0u;
  static void Proc(void* ctx, std::uint32_t code, const void*, std::uint64_t) {
    auto* self = static_cast<SelfEnding*>(ctx);
    self->status = self->byClose ? self->pm->Close(self->handle)
                                 : self->pm->UnRegisterCallback(self->handle, code, &SelfEnding::Proc, ctx);
  }
};

// Ending a registration normally waits for a running callback; from inside that callback it would
// be waiting for itself. The port manager lets the call through with PM_OK, but notes it as a
// breach by the client.
TEST_F(PortManager, EndingARegistrationFromItsOwnCallbackDoesNotDeadlock) {
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "Close" : "UnRegisterCallback");
    sim.ClearViolations();
    SelfEnding ctx{&pm, OpenPort(), byClose};
    ASSERT_EQ(pm.RegisterCallback(ctx.handle, 0x40002, &SelfEnding::Proc, &ctx), PM_OK);
    // Without the false that other calls pass, Inject returns after delivery, so ctx can be
    // checked on the next line with no WaitIdle.
    ASSERT_EQ(sim.Inject(kPort, 0x40002, pmsim::U32(1)), PM_OK);
    EXPECT_EQ(ctx.status, PM_OK);
    EXPECT_TRUE(HasViolation(byClose ? PMSIM_V_CLOSE_IN_CALLBACK : PMSIM_V_UNREGISTER_IN_CALLBACK));
    EXPECT_EQ(sim.Registrations(), 0u);
    // In the other round the callback has already closed the handle.
    if (!byClose) {
      EXPECT_EQ(pm.Close(ctx.handle), PM_OK);
    }
  }
  EXPECT_EQ(sim.OpenHandles(), 0u);
}

TEST_F(PortManager, StateChangeSentAsEventIsAlsoWhatIoctlReads) {
  const std::uint64_t h = OpenPort();
  Recorder r;
  ASSERT_EQ(pm.RegisterCallback(h, 0x40002, &Recorder::Proc, &r), PM_OK);
  ASSERT_EQ(sim.SetConnectionState(kPort, 5), PM_OK);
  ASSERT_EQ(sim.WaitIdle(kPort), PM_OK);
  // Exactly one event for one change: a repeated event would make the list longer.
  EXPECT_EQ(r.values, std::vector<std::uint32_t>{5});
  std::uint32_t state = 0;
  std::uint64_t length = 0;
  EXPECT_EQ(pm.Ioctl(h, 0x40040002, nullptr, 0, &state, 4, &length), PM_OK);
  EXPECT_EQ(state, 5u);
  EXPECT_EQ(length, 4u);
}

// ---- The simulated printer -----------------------------------------------------------------

TEST_F(PortManager, AnswersCommandsFromItsScript) {
  const pmsim::Bytes info = {0x1D, 0x49, 0x45};
  // Exact rules match the whole command, prefix rules anything that starts with their bytes; two
  // cases below, one with two more bytes and one without, hit the same prefix rule.
  ASSERT_EQ(sim.Script(kPort, pmsim::Rule::Exact(info).Text("KANJI JAPANESE ")), PM_OK);
  ASSERT_EQ(sim.Script(kPort, pmsim::Rule::Prefix({0x1D, 0x28, 0x47}).Reply({0xAA, 0xBB})), PM_OK);
  ASSERT_EQ(sim.Script(kPort, pmsim::Rule::Exact({0x1D, 0x67, 0x32}).Reply({1, 2, 3, 4, 5, 6}).Delay(300)), PM_OK);
  const std::uint64_t h = OpenPort();

  struct Case {
    const char* name;
    pmsim::Bytes command;
    std::uint32_t kind;
    std::uint32_t timeoutMs;
    std::size_t capacity;
    std::uint32_t status;
    pmsim::Bytes reply; // what lands in the buffer
    std::uint64_t length;
  };
  // The fifteen characters and a NUL as 16-bit units, low byte first: 16 x 2 = 32 bytes. With
  // PM_REPLY_RAW the same reply stays at 15 bytes and gets no NUL.
  const pmsim::Bytes wide = {'K', 0, 'A', 0, 'N', 0, 'J', 0, 'I', 0, ' ', 0, 'J', 0, 'A', 0,
                             'P', 0, 'A', 0, 'N', 0, 'E', 0, 'S', 0, 'E', 0, ' ', 0, 0, 0};
  const pmsim::Bytes narrow = {'K', 'A', 'N', 'J', 'I', ' ', 'J', 'A', 'P', 'A', 'N', 'E', 'S', 'E', ' '};
  // The length is that of the full reply even when it is cut: one byte of capacity gets 0xAA and a
  // length of 2. The 300 ms reply is tried with limits of 5000 and 50 ms, and a time-out reports
  // length 0. The last command has no rule in the script; the device answers it by itself.
  const Case cases[] = {
    {"text reply as UTF-16 with its NUL", info, 0x50013, 1000, 64, PM_OK, wide, 32},
    {"text reply raw", info, 0x50013 | PM_REPLY_RAW, 1000, 64, PM_OK, narrow, 15},
    {"prefix rule", {0x1D, 0x28, 0x47, 0x02, 0x00}, 0, 1000, 8, PM_OK, {0xAA, 0xBB}, 2},
    {"reply longer than the buffer", {0x1D, 0x28, 0x47}, 0, 1000, 1, PM_E_BUFFER, {0xAA}, 2},
    {"delay within the time-out", {0x1D, 0x67, 0x32}, 0, 5000, 8, PM_OK, {1, 2, 3, 4, 5, 6}, 6},
    {"delay past the time-out", {0x1D, 0x67, 0x32}, 0, 50, 8, PM_E_TIMEOUT, {}, 0},
    {"built-in real-time status", {0x10, 0x04, 0x01}, 0x100, 1000, 8, PM_OK, {0x00}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with 0xEE, so that a byte the call did not write cannot pass for an expected 0x00;
    // the length starts at 99 for the same reason.
    std::vector<std::uint8_t> reply(c.capacity, 0xEE);
    std::uint64_t length = 99;
    EXPECT_EQ(Send(h, c.command, reply, length, c.kind, c.timeoutMs), c.status);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(pmsim::Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(c.reply.size())), c.reply);
  }
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(PortManager, CommandWithoutReplyIsTakenAtOnceAndItsEventsFollow) {
  const pmsim::Bytes drawer = {0x10, 0x14, 0x01, 0x00, 0x01};
  // The 10000 ms delay must not hold up the call: a command sent with no reply buffer returns
  // without waiting for an answer, even with a time-out of 0.
  ASSERT_EQ(sim.Script(kPort, pmsim::Rule::Exact(drawer).Delay(10000).Then(0x50004, {0x07}).Then(0x40002, pmsim::U32(4), 20)),
            PM_OK);
  const std::uint64_t h = OpenPort();
  Recorder presenter, state;
  ASSERT_EQ(pm.RegisterCallback(h, 0x50004, &Recorder::Proc, &presenter), PM_OK);
  ASSERT_EQ(pm.RegisterCallback(h, 0x40002, &Recorder::Proc, &state), PM_OK);
  std::uint64_t written = 0;
  EXPECT_EQ(pm.SendReceive(h, drawer.data(), drawer.size(), &written, 0, 0, nullptr, 0, nullptr), PM_OK);
  EXPECT_EQ(written, drawer.size());
  // The events come after SendReceive has returned, so the recorders are complete only once the
  // port is idle.
  ASSERT_EQ(sim.WaitIdle(kPort), PM_OK);
  // Its one-byte payload is recorded as 0, so only the number of calls is checked.
  EXPECT_EQ(presenter.calls, 1);
  EXPECT_EQ(state.values, std::vector<std::uint32_t>{4});
  std::uint32_t now = 0;
  EXPECT_EQ(pm.Ioctl(h, 0x40040002, nullptr, 0, &now, 4, nullptr), PM_OK);
  // A scripted 0x40002 event also changes the state that Ioctl reads, just as SetConnectionState
  // does.
  EXPECT_EQ(now, 4u);
  EXPECT_EQ(sim.Sent(kPort), std::vector<pmsim::Bytes>{drawer});
}

TEST_F(PortManager, InjectedFaultsHitOnlyTheCallsTheyName) {
  const std::uint64_t h = OpenPort();
  const pmsim::Bytes status = {0x10, 0x04, 0x01};
  std::vector<std::uint8_t> reply(4);
  std::uint64_t length = 0;

  ASSERT_EQ(sim.FailNext(PMSIM_EP_SEND_RECEIVE, PM_E_RESOURCE), PM_OK);
  EXPECT_EQ(Send(h, status, reply, length), PM_E_RESOURCE);
  // The fault was for one call and is used up; the same command now gets its answer.
  EXPECT_EQ(Send(h, status, reply, length), PM_OK);

  // Armed for two calls with this code. The call with another code in between succeeds and does
  // not use one up, so the two after it fail and the third passes.
  ASSERT_EQ(sim.FailNextCode(PMSIM_EP_IOCTL, 0x40050001, PM_E_NOT_AVAILABLE, 2), PM_OK);
  std::uint32_t value = 0;
  EXPECT_EQ(pm.Ioctl(h, 0x40040002, nullptr, 0, &value, 4, nullptr), PM_OK);
  EXPECT_EQ(pm.Ioctl(h, 0x40050001, nullptr, 0, &value, 4, nullptr), PM_E_NOT_AVAILABLE);
  EXPECT_EQ(pm.Ioctl(h, 0x40050001, nullptr, 0, &value, 4, nullptr), PM_E_NOT_AVAILABLE);
  EXPECT_EQ(pm.Ioctl(h, 0x40050001, nullptr, 0, &value, 4, nullptr), PM_OK);

  // A timed-out Lock is refused although the port is free; the next one is granted.
  ASSERT_EQ(sim.TimeoutNext(PMSIM_EP_LOCK), PM_OK);
  EXPECT_EQ(pm.Lock(h, 20), PM_E_TIMEOUT);
  EXPECT_EQ(pm.Lock(h, 0), PM_OK);
  EXPECT_EQ(pm.Unlock(h), PM_OK);

  ASSERT_EQ(sim.TimeoutNext(PMSIM_EP_SEND_RECEIVE), PM_OK);
  EXPECT_EQ(Send(h, status, reply, length, 0, 20), PM_E_TIMEOUT);
  // The successful call before left its own length here, so 0 shows that a timed-out call resets
  // it.
  EXPECT_EQ(length, 0u);

  ASSERT_EQ(sim.FailNextCode(PMSIM_EP_REGISTER, 0x40002, PM_E_FAILED), PM_OK);
  Recorder r;
  EXPECT_EQ(pm.RegisterCallback(h, 0x50001, &Recorder::Proc, &r), PM_OK);
  EXPECT_EQ(pm.RegisterCallback(h, 0x40002, &Recorder::Proc, &r), PM_E_FAILED);
  // The refused registration is not counted, and registering the first code did not use up the
  // fault meant for the second.
  EXPECT_EQ(sim.Registrations(), 1u);
}

// ---- Device values and fixed outputs -------------------------------------------------------

TEST_F(PortManager, TextValuesAnswerSizeQueriesAndTakeTheKeyUpToItsNul) {
  ASSERT_EQ(sim.Add(pmsim::Device{kNetPort}.Port(u"NET")), PM_OK);
  const std::uint64_t h = OpenPort();
  const std::u16string model = u"RP-Q1200";
  // Sizes are in bytes and include the NUL: eight characters and the NUL make 18.
  const std::uint64_t needed = (model.size() + 1) * 2;

  // The key in a 260-character buffer, its input length the whole buffer.
  char16_t key[260] = {};
  std::memcpy(key, u"/Id.ModelName", sizeof u"/Id.ModelName");
  std::uint64_t length = 0;
  // Asking for the size is not a success: with no buffer the call gives PM_E_BUFFER and puts the
  // 18 bytes into length.
  EXPECT_EQ(pm.Ioctl(h, 0x4007000B, key, sizeof key, nullptr, 0, &length), PM_E_BUFFER);
  EXPECT_EQ(length, needed);
  std::vector<char16_t> text(needed / 2, u'?');
  EXPECT_EQ(pm.Ioctl(h, 0x4007000B, key, sizeof key, text.data(), needed - 1, &length), PM_E_BUFFER);
  // Now the input length is exactly the key with its NUL, 14 units or 28 bytes. Both this and the
  // 520-byte form name the same value, because what follows the NUL is ignored.
  EXPECT_EQ(pm.Ioctl(h, 0x4007000B, key, 28, text.data(), needed, &length), PM_OK);
  EXPECT_EQ(length, needed);
  EXPECT_EQ(std::u16string(text.data()), model);
  EXPECT_EQ(pm.Ioctl(h, 0x4007000B, u"/Id.Missing", 24, text.data(), needed, &length), PM_E_NOT_AVAILABLE);

  // The device tree lists the devices under "/RP/" and reaches their values by path.
  std::uint64_t tree = 0;
  ASSERT_EQ(pm.Open(u"pipe://", &tree, 1), PM_OK);
  EXPECT_EQ(pm.Ioctl(tree, 0x40070002, u"/RP/", 10, nullptr, 0, &length), PM_E_BUFFER);
  // Each name ends in a NUL and one more ends the list: 6 + 1 + 6 + 1 + 1 = 15 units. The count
  // must be given, since a string made from the literal alone would stop after "USB002".
  const std::u16string expected(u"USB002\0NET001\0\0", 15);
  ASSERT_EQ(length, expected.size() * 2);
  std::u16string names(expected.size(), u'?');
  // The 30 bytes reported by the size query go in as the capacity, while the same variable
  // receives the length written.
  EXPECT_EQ(pm.Ioctl(tree, 0x40070002, u"/RP/", 10, names.data(), length, &length), PM_OK);
  EXPECT_EQ(names, expected);
  char16_t portType[260] = {};
  std::memcpy(portType, u"/RP/NET001/PortType", sizeof u"/RP/NET001/PortType");
  char16_t answer[8] = {};
  EXPECT_EQ(pm.Ioctl(tree, 0x4007000B, portType, sizeof portType, answer, sizeof answer, &length), PM_OK);
  EXPECT_EQ(std::u16string(answer), u"NET");
  // To write a number, the input is the key with its NUL followed at once by the four-byte value:
  // 42 + 4 = 46 bytes. Setting the first byte after the key to 3 gives the value 3, low byte
  // first, which the read below gets back.
  std::uint8_t set[sizeof u"/RP/NET001/CountPing" + 4] = {};
  std::memcpy(set, u"/RP/NET001/CountPing", sizeof u"/RP/NET001/CountPing");
  set[sizeof u"/RP/NET001/CountPing"] = 3;
  EXPECT_EQ(pm.Ioctl(tree, 0x6007000E, set, sizeof set, nullptr, 0, nullptr), PM_OK);
  std::uint32_t count = 0;
  EXPECT_EQ(pm.Ioctl(tree, 0x4007000A, u"/RP/NET001/CountPing", sizeof u"/RP/NET001/CountPing", &count, 4, &length),
            PM_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(PortManager, FixedOutputsRefuseASmallerBufferWithTheSizeNeeded) {
  const std::uint64_t h = OpenPort();
  std::array<std::uint8_t, 13> array{};
  // One byte is made non-zero, so that the read at the end shows the array that was set and not an
  // empty one.
  array[1] = 0x12;
  ASSERT_EQ(sim.SetStatusArray(kPort, array), PM_OK);
  ASSERT_EQ(sim.SetUnavailable(kPort, 0x40050022), PM_OK);
  struct Case {
    std::uint32_t code;
    std::uint64_t size;
  };
  std::uint8_t out[16] = {};
  std::uint64_t length = 0;
  for (const Case c : {Case{0x40040002, 4}, Case{0x40040005, 13}, Case{0x40050001, 4}, Case{0x40050002, 2},
                       Case{0x40050003, 2}, Case{0x40050005, 2}, Case{0x40050021, 1}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(pm.Ioctl(h, c.code, nullptr, 0, nullptr, 0, &length), PM_E_BUFFER);
    EXPECT_EQ(length, c.size);
    // One byte short is refused just like no buffer at all; for the one-byte output this means a
    // valid pointer with a capacity of 0.
    EXPECT_EQ(pm.Ioctl(h, c.code, nullptr, 0, out, c.size - 1, &length), PM_E_BUFFER);
    EXPECT_EQ(pm.Ioctl(h, c.code, nullptr, 0, out, sizeof out, &length), PM_OK);
    // A larger buffer is accepted, and length gives the size of the output, not of the buffer.
    EXPECT_EQ(length, c.size);
  }
  EXPECT_EQ(pm.Ioctl(h, 0x40040005, nullptr, 0, out, 13, &length), PM_OK);
  EXPECT_EQ(out[1], 0x12);
  // A value marked unavailable is refused for that reason, not for its size, so a caller must not
  // take this status as a request for a larger buffer.
  EXPECT_EQ(pm.Ioctl(h, 0x40050022, nullptr, 0, out, 5, &length), PM_E_NOT_AVAILABLE);
}

} // namespace
