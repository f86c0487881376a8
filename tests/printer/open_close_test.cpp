// Opening, closing, locking and unlocking printers through the exports of the built library,
// against simulated printers: every result these exports give, the open's handshake and model
// look-up, handle numbering and open keys, and the trace lines.
#include "support/PrinterSetup.h"
#include "support/ModelDocument.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace krv::test {
namespace {

using pmsim::U32;

// Runs the open, close, lock and unlock exports against simulated printers and compares their
// results, the simulator's state and the trace. A test adds its printers, calls Load, may then put
// faults into the simulator, and makes its calls through api_ while sim_ shows what reached the
// port manager. Queues, devices and model documents have to be in place before the load, whereas
// faults are set between load and open. The fixture adds a hook for that second moment, so that
// one table can hold both sorts of case.
class OpenClose : public PrinterTest {
public:
  // Drops the hook too, or a fault arranged for one case would also be set for the next.
  void Restart() {
    PrinterTest::Restart();
    afterLoad_ = {};
  }
  // Load, with what a case of the result table arranged.
  void LoadWithOptions() {
    // The hook comes second because the cases use it to set faults through sim_, which must hit
    // the open that follows.
    Load();
    if (afterLoad_) afterLoad_();
  }
  std::function<void()> afterLoad_; // after the load, before the open
};

// ---- Result codes -----------------------------------------------------------------------------

struct OpenCase {
  const char* what;
  std::function<void(OpenClose&)> arrange; // before the library is loaded
  int type;
  const char* name;
  // A positive value is the handle the open should give, and the test then closes it; a negative
  // one is an error code.
  int expected;
};

// Walks through the results of the open with a newly loaded library for each row. Handle numbers
// start at 1 with each load, which is why each successful row expects 1.
TEST_F(OpenClose, EveryResultOfTheOpen) {
  const OpenCase cases[] = {
      {"queue name", [](OpenClose&) {}, KRV_TYPE_PRINTER, "Receipt", 1},
      {"port name", [](OpenClose&) {}, KRV_TYPE_PORT, "USB002", 1},
      {"port name in lower case", [](OpenClose&) {}, KRV_TYPE_PORT, "usb002", 1},
      {"type other than 1 and 2", [](OpenClose&) {}, 3, "Receipt", KRV_ERR_TYPE},
      {"unknown queue", [](OpenClose&) {}, KRV_TYPE_PRINTER, "Nobody", KRV_ERR_NO_PRINTER},
      {"port no printer uses", [](OpenClose&) {}, KRV_TYPE_PORT, "USB009", KRV_ERR_NO_PRINTER},
#ifndef _WIN32 // Linux only: Wine's spooler answers these calls whether its service runs or not.
      {"spooler stopped",
       [](OpenClose& t) {
         t.TakeSpoolerService();
         t.spoolerRunning_ = false;
       },
       KRV_TYPE_PRINTER, "Receipt", KRV_ERR_SPOOLER},
#endif
      {"printer refuses (state 2)", [](OpenClose& t) { t.devices_.front().State(2); }, KRV_TYPE_PRINTER, "Receipt",
       KRV_ERR_NO_TARGET},
      {"no model document", [](OpenClose& t) { t.AddPrinter("Other", "RP-Q9999", "USB003"); }, KRV_TYPE_PRINTER, "Other",
       KRV_ERR_NO_TARGET},
      {"port manager: no such port", [](OpenClose& t) { t.queues_.push_back({"Ghost", DriverOf("RP-Q300"), "USB004", {}}); },
       KRV_TYPE_PRINTER, "Ghost", KRV_ERR_ACCESS},
      {"port manager: open times out", [](OpenClose& t) { t.afterLoad_ = [&t] { t.sim_->TimeoutNext(PMSIM_EP_OPEN); }; },
       KRV_TYPE_PRINTER, "Receipt", KRV_ERR_TIMEOUT},
      {"port manager: out of resources", [](OpenClose& t) { t.afterLoad_ = [&t] { t.sim_->FailNext(PMSIM_EP_OPEN, 0x80000006); }; },
       KRV_TYPE_PRINTER, "Receipt", KRV_ERR_NO_MEMORY},
      {"port manager: buffer too small", [](OpenClose& t) { t.afterLoad_ = [&t] { t.sim_->FailNext(PMSIM_EP_OPEN, 0x80000007); }; },
       KRV_TYPE_PRINTER, "Receipt", KRV_ERR_BUFFER_OVERFLOW},
      {"registration refused",
       [](OpenClose& t) { t.afterLoad_ = [&t] { t.sim_->FailNextCode(PMSIM_EP_REGISTER, 0x2004A, 0x80000001); }; },
       KRV_TYPE_PRINTER, "Receipt", KRV_ERR_ACCESS},
      {"connection state read fails",
       [](OpenClose& t) { t.afterLoad_ = [&t] { t.sim_->FailNextCode(PMSIM_EP_IOCTL, 0x40040002, 0x80000001); }; },
       KRV_TYPE_PRINTER, "Receipt", KRV_ERR_ACCESS},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    AddPrinter("Receipt", "RP-Q300", "USB002");
    // Runs after Receipt is added, because one row changes the first device, and before the load,
    // which has to see the change. The row with the queue "Ghost" adds no device for its port, so
    // the name is found but the port manager does not know the port.
    c.arrange(*this);
    LoadWithOptions();
    EXPECT_EQ(api_->BiOpenMonPrinter(c.type, c.name), c.expected);
    // Only a positive result is a handle; the rows that expect an error have nothing to close.
    if (c.expected > 0) {
      EXPECT_EQ(api_->BiCloseMonPrinter(c.expected), KRV_SUCCESS);
    }
  }
}

// Does without the fixture, as the port manager must be absent here. The library itself still
// loads, and the failure shows only when a printer is opened.
TEST(OpenWithoutPortManager, EveryPortCallFailsWithItsOwnCode) {
  ProgramFilesWithPrinters programFiles;
  // Has to happen before the library is loaded below, so that it never sees the file.
  std::filesystem::remove(FilePath(programFiles.PortManagerPath()));
  programFiles.SetPrinters({{"Receipt", DriverOf("RP-Q300"), "USB002", {}}}, true);
  ApiLibrary api;
  ASSERT_TRUE(api.Loaded()) << api.Error();
  EXPECT_EQ(api.BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), KRV_ERR_NO_PORT_MANAGER);
  EXPECT_EQ(api.BiOpenMonPrinter(KRV_TYPE_PORT, "USB002"), KRV_ERR_NO_PORT_MANAGER);
}

TEST_F(OpenClose, NullNameGivesOnlyAnErrorLine) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  // Starts after the load, so that just the lines of the one call below are counted.
  TraceCapture trace;
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, nullptr), KRV_ERR_NO_MEMORY);
  const auto records = trace.Records();
  // A single record means that this call writes neither the usual "->" line nor the "<-" line.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, "!!!");
  // rfind from position 0 is a test for the beginning; what follows "-1," is left open.
  EXPECT_EQ(records[0].text.rfind("MultiByteToWideChar,CP_ACP,0,(null),-1,", 0), 0u) << records[0].text;
}

TEST_F(OpenClose, ResultsOfCloseLockAndUnlock) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  EXPECT_EQ(api_->BiCloseMonPrinter(7), KRV_ERR_HANDLE);
  EXPECT_EQ(api_->BiLockPrinter(7, 0), KRV_ERR_HANDLE);
  EXPECT_EQ(api_->BiUnlockPrinter(7), KRV_ERR_HANDLE);

  const int handle = OpenQueue("Receipt");
  EXPECT_EQ(api_->BiLockPrinter(handle, 100), KRV_SUCCESS);
  EXPECT_EQ(sim_->Port(PipeAddress("USB002")).lockDepth, 1u);
  EXPECT_EQ(api_->BiUnlockPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(sim_->Port(PipeAddress("USB002")).lockDepth, 0u);

  // Another client holds the port: the lock times out.
  sim_->ForeignLock(PipeAddress("USB002"), true);
  EXPECT_EQ(api_->BiLockPrinter(handle, 50), KRV_ERR_LOCKED);
  sim_->ForeignLock(PipeAddress("USB002"), false);
  // Any other refusal is -1000 too.
  sim_->FailNext(PMSIM_EP_UNLOCK, 0x80000001);
  EXPECT_EQ(api_->BiUnlockPrinter(handle), KRV_ERR_LOCKED);

  // A close the port manager refuses keeps the handle working.
  sim_->FailNext(PMSIM_EP_CLOSE, 0x80000001);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_ERR_ACCESS);
  EXPECT_EQ(api_->BiLockPrinter(handle, 0), KRV_SUCCESS);
  EXPECT_EQ(sim_->Port(PipeAddress("USB002")).lockDepth, 1u) << "the port itself is locked";
  EXPECT_EQ(api_->BiUnlockPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_ERR_HANDLE);
}

TEST_F(OpenClose, AnotherCallInsideTheHandleGivesBusy) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  const int handle = OpenQueue("Receipt");
  // A lock that waits for another client keeps the handle's critical section meanwhile; the
  // other call gets -310 at once. Which of the two gets in first is the scheduler's: the one
  // that does not waits or is refused.
  sim_->ForeignLock(PipeAddress("USB002"), true);
  // Written by the thread and read only after the join, so it needs no atomic.
  int waited = 0;
  // The wait of 1000 ms is longer than the 100 ms head start and the pauses of at most 100 * 5 ms
  // together, so the lock should still be waiting while the loop below tries its unlocks.
  std::thread waiting([&] { waited = api_->BiLockPrinter(handle, 1000); });
  platform::SleepMs(100);
  bool sawBusy = false;
  for (int i = 0; i < 100 && !sawBusy; ++i) {
    // The unlock is used as a probe: all that matters is whether it gets the busy code.
    sawBusy = api_->BiUnlockPrinter(handle) == KRV_ERR_EXEC_FUNCTION;
    if (!sawBusy) platform::SleepMs(5);
  }
  // Joined before the foreign lock is lifted, so that the waiting lock can only time out; lifted
  // earlier, it could succeed and the check for KRV_ERR_LOCKED would fail.
  waiting.join();
  sim_->ForeignLock(PipeAddress("USB002"), false);
  EXPECT_TRUE(sawBusy || waited == KRV_ERR_EXEC_FUNCTION);
  if (sawBusy) {
    EXPECT_EQ(waited, KRV_ERR_LOCKED);
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(OpenClose, ModelWithoutTheCapability) {
  // A model document of the test's own that lists neither lock export.
  ScratchFolder documents;
  // The document exists but names no exports, so the open succeeds and only lock and unlock are
  // turned down. With no document at all the open itself would fail with KRV_ERR_NO_TARGET.
  WriteModelDocument(documents.Path(), "RP-Q300");
  // Set before Load, so that the library finds this folder when it looks for its model documents.
  ScopedEnv served("KRTAPIDATA_DIR", documents.Path());
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  const int handle = OpenQueue("Receipt");
  EXPECT_EQ(api_->BiLockPrinter(handle, 0), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiUnlockPrinter(handle), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// ---- The open's handshake and identification ----------------------------------------------------

TEST_F(OpenClose, PrinterThatBecomesReadyLate) {
  // Each row starts in state 3, which the open waits on, and then plays its events, each with a
  // new state and a delay in milliseconds. States 1, 4 and 5 end the wait with a handle, and state
  // 2 ends it with a refusal.
  struct Case {
    const char* what;
    std::vector<pmsim::DeviceEvent> sequence;
    int expected;
  } const cases[] = {
      {"ready after 200 ms", {{0x40002, U32(1), 200, true}}, 1},
      {"refuses after 100 ms", {{0x40002, U32(2), 100, true}}, KRV_ERR_NO_TARGET},
      {"stops responding during the handshake", {{0x40002, U32(5), 100, true}}, 1},
      {"other states are not waited for", {{0x40002, U32(4), 50, true}, {0x40002, U32(7), 150, true}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    AddPrinter("Receipt", "RP-Q300", "USB002").State(3);
    Load();
    // Set after the load, which brings up the simulator, and before the open that plays it.
    ASSERT_EQ(sim_->SetOpenSequence(PipeAddress("USB002"), c.sequence), 0u);
    const int result = api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt");
    EXPECT_EQ(result, c.expected);
    if (result > 0) {
      EXPECT_EQ(api_->BiCloseMonPrinter(result), KRV_SUCCESS);
    }
  }
}

TEST_F(OpenClose, PrinterThatNeverBecomesReadyTimesOut) {
  // Stays in state 3 with no events to change it, so the open has to give up by itself.
  AddPrinter("Receipt", "RP-Q300", "USB002").State(3);
  Load();
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), KRV_ERR_TIMEOUT);
  // A failed open must take back the callbacks it registered.
  EXPECT_EQ(sim_->Registrations(), 0u);
}

TEST_F(OpenClose, ConnectionDroppedDuringTheHandshake) {
  AddPrinter("Receipt", "RP-Q300", "USB002").State(3);
  Load();
  // Pulls the printer out from a second thread, as this one is held inside the open.
  std::thread unplug([&] {
    platform::SleepMs(100);
    sim_->Remove(PipeAddress("USB002"));
  });
  // Just the sign is checked, so the test does not depend on which error the lost connection
  // gives.
  EXPECT_LT(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), 0);
  unplug.join();
  EXPECT_EQ(sim_->OpenHandles(), 0u);
}

TEST_F(OpenClose, PrinterReportingAListedModelUnderAnotherDriverGetsItsData) {
  // "RP-Q5400" has no model document; the printer says it is an RP-Q5400V, whose name then
  // replaces the driver name's tail from "RP" on.
  queues_.push_back({"Checks", "KRV RP-Q5400 Receipt", "USB005", {}});
  devices_.push_back(pmsim::Device{PipeAddress("USB005")}.Model(u"RP-Q5400V"));
  // A tail shorter than the listed name is left alone, so that printer's model stays unknown.
  queues_.push_back({"Short", "KRV RP-Q5", "USB006", {}});
  devices_.push_back(pmsim::Device{PipeAddress("USB006")}.Model(u"RP-Q5400V"));
  Load();
  const int handle = OpenQueue("Checks");
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Short"), KRV_ERR_NO_TARGET);
}

TEST_F(OpenClose, DeviceIdOneIsReadInItsLongForm) {
  // An id of 1 makes the open ask for the second value as well; the test looks for that question,
  // not for what is done with the answer.
  AddPrinter("Receipt", "RP-Q300", "USB002").Number(u"Id.DeviceID", 1).Number(u"Id.DeviceID36", 0x2A);
  Load();
  const int handle = OpenQueue("Receipt");
  bool asked = false;
  // Searches all recorded calls, since the position of the question among them does not matter.
  for (const pmsim::Call& call : sim_->Calls()) asked = asked || call.key == u"Id.DeviceID36";
  EXPECT_TRUE(asked);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// ---- Handles and open keys ----------------------------------------------------------------------

TEST_F(OpenClose, HandlesAreNumberedFromOneAndNotReused) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  AddPrinter("Second", "RP-Q300", "USB003");
  Load();
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), 1);
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Second"), 2);
  EXPECT_EQ(api_->BiCloseMonPrinter(1), KRV_SUCCESS);
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Nobody"), KRV_ERR_NO_PRINTER); // uses no number
  // 3 and not 1, although handle 1 is closed: numbers go on rising while the library stays loaded.
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), 3);
  EXPECT_EQ(api_->BiCloseMonPrinter(2), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(3), KRV_SUCCESS);
}

TEST_F(OpenClose, OneThreadOpensAPortOnce) {
  AddPrinter("Receipt", "RP-Q300", "COM1:");
  Load();
  // Opened by port name first, so that the open by queue name below has to be recognised as the
  // same port.
  const int first = api_->BiOpenMonPrinter(KRV_TYPE_PORT, "COM1:");
  ASSERT_GT(first, 0);
  // The same port by queue name, and by port name without the colon, is the same open key.
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), KRV_ERR_OPENED);
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PORT, "COM1"), KRV_ERR_NO_PRINTER); // no printer lists "COM1"
  // Another thread gets a handle of its own.
  int second = 0;
  // Same queue and same process, so only the thread differs. It is therefore part of the open key.
  std::thread other([&] { second = api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"); });
  other.join();
  EXPECT_GT(second, first);
  EXPECT_EQ(api_->BiCloseMonPrinter(second), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(first), KRV_SUCCESS);
  // A failed open releases its key, and a closed handle's key is free again.
  EXPECT_GT(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), 0);
}

TEST_F(OpenClose, TraceLines) {
  // The name has 13 characters, but the trace has room for 9 and shows the last ones, "PORTNAME1".
  AddPrinter("Receipt", "RP-Q300", "LONGPORTNAME1");
  Load();
  TraceCapture trace;
  const int handle = OpenQueue("Receipt");
  EXPECT_EQ(api_->BiLockPrinter(handle, 0x20), KRV_SUCCESS);
  EXPECT_EQ(api_->BiUnlockPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  // Fails before any port is known, so both of its lines have a blank port field.
  EXPECT_EQ(api_->BiOpenMonPrinter(3, "x"), KRV_ERR_TYPE);

  std::vector<std::string> lines;
  for (const TraceRecord& r : trace.Records()) {
    EXPECT_EQ(r.tag, "API");
    lines.push_back(r.text);
  }
  // Five calls with two lines each, one on entry and one on return.
  ASSERT_EQ(lines.size(), 10u);
  // The port is still blank on entry and is filled in by the time the open returns.
  EXPECT_EQ(lines[0], "->          :BiOpenMonPrinter,00000002,Receipt,1.0.0.0");
  EXPECT_EQ(lines[1], "<- PORTNAME1:BiOpenMonPrinter,00000002,Receipt,<00000001>");
  EXPECT_EQ(lines[2], "-> PORTNAME1:BiLockPrinter,00000001,00000020");
  EXPECT_EQ(lines[3], "<- PORTNAME1:BiLockPrinter,00000001,00000020,<00000000>");
  EXPECT_EQ(lines[4], "-> PORTNAME1:BiUnlockPrinter,00000001");
  EXPECT_EQ(lines[5], "<- PORTNAME1:BiUnlockPrinter,00000001,<00000000>");
  EXPECT_EQ(lines[6], "-> PORTNAME1:BiCloseMonPrinter,00000001");
  // Blank again, because the handle and its port are gone once the close has succeeded.
  EXPECT_EQ(lines[7], "<-          :BiCloseMonPrinter,00000001,<00000000>");
  EXPECT_EQ(lines[8], "->          :BiOpenMonPrinter,00000003,x,1.0.0.0");
  // FFFFFFF6 is -10, the result written as 32 bits in hexadecimal.
  EXPECT_EQ(lines[9], "<-          :BiOpenMonPrinter,00000003,x,<FFFFFFF6>");
}

// ---- Threads and unloading ---------------------------------------------------------------------

TEST_F(OpenClose, EightThreadsOpenAndCloseEightPrinters) {
  // Even lanes get one model and odd lanes the other, on ports USB100 to USB107, so both are
  // looked up at the same time.
  for (int i = 0; i < 8; ++i) AddPrinter("Lane" + std::to_string(i), i % 2 ? "RP-Q1200" : "RP-Q300", "USB10" + std::to_string(i));
  Load();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Takes i by value, as the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      const std::string queue = "Lane" + std::to_string(i);
      for (int round = 0; round < 20; ++round) {
        const int handle = api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, queue.c_str());
        // Each thread has a printer of its own, so even a busy or locked result counts as a
        // failure. The chain stops at the first failing call and may skip the close, which the
        // check on open handles would also show.
        if (handle <= 0 || api_->BiLockPrinter(handle, 0) != 0 || api_->BiUnlockPrinter(handle) != 0 ||
            api_->BiCloseMonPrinter(handle) != 0) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sim_->OpenHandles(), 0u);
}

TEST_F(OpenClose, CloseRacingCallsOnTheSameHandle) {
  // Calls that talk to the printer keep running on the handle while it is closed: each ends with
  // its own result, the handle's in-use answer or "not open", and the port manager sees no call
  // on a closed port, no close of a locked one and no unlock it did not lock.
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  for (int round = 0; round < 60; ++round) {
    const int handle = OpenQueue("Receipt");
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
      callers.emplace_back([&] {
        while (!stop.load()) {
          std::uint32_t status = 0;
          const int result = api_->BiGetRealStatus(handle, &status);
          EXPECT_TRUE(result == 0 || result == KRV_ERR_EXEC_FUNCTION || result == KRV_ERR_HANDLE) << result;
          if (result == KRV_ERR_HANDLE) return;
        }
      });
    }
    platform::SleepMs(2);
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
    stop.store(true);
    for (auto& t : callers) t.join();
  }
  for (const pmsim::Violation& v : sim_->Violations()) ADD_FAILURE() << "port manager saw: " << v.text;
}

// A status target that closes its own printer once a cancellation of its notification is on
// its way (the cancellation then waits for this very delivery).
ApiLibrary* g_closingApi = nullptr;
int g_closingHandle = 0;
std::atomic<int> g_targetCalls{0};
std::atomic<bool> g_cancelling{false};
std::atomic<int> g_closedFromTarget{1};
std::atomic<bool> g_targetDone{false};

int KRV_CALLBACK CloseFromTheTarget(std::uint32_t) {
  if (g_targetCalls.fetch_add(1) != 0) return 0;
  while (!g_cancelling.load()) platform::SleepMs(1);
  platform::SleepMs(50); // lets the cancellation reach its wait for this delivery
  g_closedFromTarget.store(g_closingApi->BiCloseMonPrinter(g_closingHandle));
  g_targetDone.store(true);
  return 0;
}

TEST_F(OpenClose, ACloseFromATargetThatACancellationWaitsFor) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  g_closingApi = api_.get();
  g_closingHandle = OpenQueue("Receipt");
  ASSERT_EQ(api_->BiSetStatusBackFunction(g_closingHandle, CloseFromTheTarget), KRV_SUCCESS);
  while (g_targetCalls.load() == 0) platform::SleepMs(1); // the first status is being delivered
  g_cancelling.store(true);
  const int cancelled = api_->BiCancelStatusBack(g_closingHandle);
  EXPECT_TRUE(cancelled == KRV_SUCCESS || cancelled == KRV_ERR_HANDLE) << cancelled;
  for (int i = 0; i < 2000 && !g_targetDone.load(); ++i) platform::SleepMs(5);
  ASSERT_TRUE(g_targetDone.load());
  EXPECT_EQ(g_closedFromTarget.load(), KRV_SUCCESS);
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  for (const pmsim::Violation& v : sim_->Violations()) ADD_FAILURE() << "port manager saw: " << v.text;
}

TEST_F(OpenClose, UnloadingWithPrintersOpenClosesThem) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  AddPrinter("Second", "RP-Q1200", "USB003");
  Load();
  // Both handles are left open on purpose; the unload has to close them and take back their
  // callbacks.
  OpenQueue("Receipt");
  OpenQueue("Second");
  EXPECT_EQ(sim_->OpenHandles(), 2u);
  api_->Unload();
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  EXPECT_EQ(sim_->Registrations(), 0u);
  // A new load starts counting again.
  api_ = std::make_unique<ApiLibrary>();
  // 1 again, although the load before had already given out two numbers, and the port is free to
  // be opened.
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Second"), 1);
}

} // namespace
} // namespace krv::test
