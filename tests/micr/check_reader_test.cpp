// Check reads through the exports of the built library against a simulated printer with a
// check reader: the read from its start to the delivery of the magnetic-ink line, cut to the
// registered size; every way a pending read ends, each exactly once and with its port lock
// given back; the check-reader commands; the masked trace.
#include "support/CodePageSample.h"
#include "support/PrinterSetup.h"
#include "support/Received.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace krv::test {
namespace {

// What the check-reader target saw, one entry per delivery.
struct CheckResult {
  std::string text; // the buffer up to the size variable (at most the capacity)
  std::uint8_t size = 0;
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  std::string portName; // what the Ex form was given, empty for the other forms
};

// The variables registered with the notification, and the deliveries seen.
struct Inbox : Received<CheckResult> {
  std::uint8_t size = 0;
  std::uint8_t buffer[255] = {};
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  std::uint8_t capacity = 80;

  void Reset(std::uint8_t registeredSize) {
    capacity = registeredSize;
    size = registeredSize;
    Clear();
  }
} g_inbox;

int KRV_CALLBACK OnCheckEx(char* portName) {
  const std::size_t n = g_inbox.size < g_inbox.capacity ? g_inbox.size : g_inbox.capacity;
  g_inbox.Add({std::string(reinterpret_cast<const char*>(g_inbox.buffer), n), g_inbox.size, g_inbox.status, g_inbox.detail,
               portName != nullptr ? portName : ""});
  return 0;
}

int KRV_CALLBACK OnCheck() { return OnCheckEx(nullptr); }

const char kLine[] = "T123456789T 0012345678O 1234";

// The data of a check-text event as the printer sends it: 16-bit units of the status, the
// detail and a separator (when the status has bit 3), the line and a terminating zero.
pmsim::Bytes CheckTextEvent(std::uint8_t status, const std::string& line, std::uint8_t detail = 0) {
  std::vector<std::uint16_t> units = {status};
  if (status & 0x08) units.insert(units.end(), {detail, 0x1F});
  units.insert(units.end(), line.begin(), line.end());
  units.push_back(0);
  pmsim::Bytes data;
  for (std::uint16_t unit : units) data.insert(data.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
  return data;
}

class CheckReader : public PrinterTest {
public:
  static std::u16string Port() { return PipeAddress("USB004"); }

  int OpenWithNotification(std::uint8_t registeredSize = 80) {
    AddPrinter("Checks", "RP-Q5400V", "USB004");
    Load();
    const int handle = OpenQueue("Checks");
    g_inbox.Reset(registeredSize);
    EXPECT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status,
                                              &g_inbox.detail),
              KRV_SUCCESS);
    return handle;
  }
  std::uint32_t LockDepth(const std::u16string& port = Port()) { return sim_->Port(port).lockDepth; }
  void WaitUnlocked(const std::u16string& port = Port()) { WaitPortUnlocked(port); }
  bool Sent(const pmsim::Bytes& command) {
    for (const pmsim::Bytes& sent : sim_->Sent(Port())) {
      if (sent == command) return true;
    }
    return false;
  }
};

const pmsim::Bytes kReadMode0 = {0x1C, 0x61, 0x30, 0x00};
const pmsim::Bytes kWaitTime15 = {0x1B, 0x66, 15, 1};

TEST_F(CheckReader, AReadDeliversTheMagneticInkLineAndGivesThePortBack) {
  const int handle = OpenWithNotification();
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 100), 0u);
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 15), KRV_SUCCESS);
  EXPECT_TRUE(Sent(kWaitTime15));
  EXPECT_TRUE(Sent(kReadMode0));
  const auto results = g_inbox.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, kLine);
  EXPECT_EQ(results[0].size, sizeof kLine - 1);
  EXPECT_EQ(results[0].status, 0x00);
  // Once the target returned the read is over: the port is free and a new read starts.
  WaitUnlocked();
  EXPECT_EQ(LockDepth(), 0u);
  ASSERT_EQ(sim_->InsertCheck(Port(), "A1B", 0x48, 0x12, 0), 0u);
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 1, 255), KRV_SUCCESS);
  const auto second = g_inbox.WaitFor(2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].text, "A1B");
  EXPECT_EQ(second[1].status, 0x08);
  EXPECT_EQ(second[1].detail, 0x12);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, ALineWithCharactersTheCodePageLacksArrivesAndEndsTheRead) {
  const int handle = OpenWithNotification();
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS); // the printer waits for a check
  const CodePageLine line = CodePageSampleLine();
  pmsim::Bytes text = pmsim::U16(0x00); // the status, then the line
  for (const WChar unit : line.wide) {
    const pmsim::Bytes bytes = pmsim::U16(static_cast<std::uint16_t>(unit));
    text.insert(text.end(), bytes.begin(), bytes.end());
  }
  ASSERT_EQ(sim_->Inject(Port(), 0x50013, text), 0u);
  const auto results = g_inbox.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, line.ansi) << "the default character in place of what the code page lacks";
  EXPECT_EQ(results[0].status, 0x00);
  WaitUnlocked();
  EXPECT_EQ(LockDepth(), 0u) << "the read is over";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, TextLongerThanTheRegisteredSizeIsCutAndSaysSo) {
  const int handle = OpenWithNotification(10);
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  const auto results = g_inbox.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, std::string(kLine, 10));
  EXPECT_EQ(results[0].size, sizeof kLine - 1) << "the full length";
  EXPECT_EQ(results[0].status, 0x40);
  // The next delivery has the registered capacity again.
  WaitUnlocked();
  ASSERT_EQ(sim_->InsertCheck(Port(), "12345", 0x00, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  const auto next = g_inbox.WaitFor(2);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1].text, "12345");
  EXPECT_EQ(next[1].status, 0x00);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, StartingRules) {
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  Load();
  const int handle = OpenQueue("Checks");
  // Ranges first, then the notification that must be there.
  for (const auto& [mode, wait] : {std::pair<int, int>{2, 0}, {0, 16}, {0, 254}}) {
    EXPECT_EQ(api_->BiMICRReadCheck(handle, static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(wait)), KRV_ERR_PARAM);
  }
  EXPECT_EQ(api_->BiMICRReadCheck(99, 0, 0), KRV_ERR_HANDLE);
  sim_->ClearCalls();
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 0), KRV_ERR_NO_BACK_PROC);
  EXPECT_TRUE(sim_->Sent(Port()).empty()) << "nothing is sent without a notification";
  EXPECT_EQ(LockDepth(), 0u);
  // Any second registration, of any form, is refused until the notification is cancelled.
  g_inbox.Reset(80);
  EXPECT_EQ(api_->BiMICRSetReadBackWnd(handle, nullptr, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
            KRV_SUCCESS);
  EXPECT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
            KRV_ERR_ALREADY);
  EXPECT_EQ(api_->BiMICRSetReadBackFunctionEx(handle, OnCheckEx, &g_inbox.size, g_inbox.buffer, &g_inbox.status,
                                              &g_inbox.detail),
            KRV_ERR_ALREADY);
  EXPECT_EQ(api_->BiMICRCancelReadBack(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
            KRV_SUCCESS);
  // A printer that does not respond refuses the read; the failed start leaves nothing behind.
  sim_->Inject(Port(), 0x40002, pmsim::U32(5));
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_ERR_ACCESS);
  EXPECT_EQ(LockDepth(), 0u);
  sim_->Inject(Port(), 0x40002, pmsim::U32(1));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, WhileAReadIsPending) {
  const int handle = OpenWithNotification();
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS); // no check yet: the printer waits
  EXPECT_EQ(LockDepth(), 1u) << "the read keeps the port locked";
  // Exports that wait for a pending check read give up after their wait.
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_ERR_EXEC_MICR);
  EXPECT_EQ(api_->BiMICRCancelReadBack(handle), KRV_ERR_EXEC_MICR);
  EXPECT_EQ(api_->BiLockPrinter(handle, 0), KRV_ERR_EXEC_MICR);
  EXPECT_EQ(api_->BiMICRSelectDataHandling(handle, 0, 0, 0), KRV_ERR_EXEC_MICR);
  EXPECT_EQ(api_->BiMICRLoadCheck(handle), KRV_ERR_EXEC_MICR);
  EXPECT_EQ(api_->BiMICRCleaning(handle), KRV_ERR_EXEC_MICR);
  // The status, eject and cancel-wait exports do not wait for it.
  std::uint8_t status = 0xEE;
  EXPECT_EQ(api_->BiMICRGetStatus(handle, &status), KRV_SUCCESS);
  EXPECT_EQ(api_->BiMICREjectCheck(handle), KRV_SUCCESS);
  // Cancelling the wait ends the read without a delivery, and frees the port.
  EXPECT_EQ(api_->BiMICRCancelWaitChaeckInsertion(handle), KRV_SUCCESS);
  EXPECT_EQ(LockDepth(), 0u);
  // Too late: the printer sends a check's line all the same, and no read takes it.
  ASSERT_EQ(sim_->Inject(Port(), 0x50013, CheckTextEvent(0, kLine)), 0u);
  platform::SleepMs(700);
  EXPECT_EQ(g_inbox.Count(), 0u);
  EXPECT_EQ(api_->BiMICRCancelReadBack(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, TheReadsCommandsGoUnderTheLockItKeeps) {
  const int handle = OpenWithNotification();
  sim_->ClearCalls();
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  // The method's own lock and the read's: no third one is taken for its exchanges.
  std::vector<std::uint32_t> depths;
  for (const pmsim::Call& c : sim_->Calls()) {
    if (c.entry == PMSIM_EP_SEND_RECEIVE) depths.push_back(c.lockDepth);
  }
  EXPECT_EQ(depths, (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, ACancelThatWorkedEndsTheReadWhenStatusBackCannotBeSwitchedOnAgain) {
  const int handle = OpenWithNotification();
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(LockDepth(), 1u);
  // The printer refuses the first command that switches status back on again.
  ASSERT_EQ(sim_->Script(Port(), pmsim::Rule::Prefix({0x1B, 0x3D}).Status(PM_E_FAILED).Times(1)), 0u);
  EXPECT_EQ(api_->BiMICRCancelWaitCheckInsertion(handle), KRV_ERR_ACCESS) << "the failure is reported";
  EXPECT_EQ(LockDepth(), 0u) << "the printer waits no more: the read ended with its lock";
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS) << "a new read starts at once";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, TheExFormIsGivenThePortNameAndItsLineShowsIt) {
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  Load();
  const int handle = OpenQueue("Checks");
  g_inbox.Reset(80);
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(api_->BiMICRSetReadBackFunctionEx(handle, missing == 0 ? nullptr : OnCheckEx,
                                                missing == 1 ? nullptr : &g_inbox.size,
                                                missing == 2 ? nullptr : g_inbox.buffer,
                                                missing == 3 ? nullptr : &g_inbox.status,
                                                missing == 4 ? nullptr : &g_inbox.detail),
              KRV_ERR_PARAM);
  }
  EXPECT_EQ(api_->BiMICRSetReadBackFunctionEx(99, OnCheckEx, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
            KRV_ERR_HANDLE);
  TraceCapture trace;
  ASSERT_EQ(api_->BiMICRSetReadBackFunctionEx(handle, OnCheckEx, &g_inbox.size, g_inbox.buffer, &g_inbox.status,
                                              &g_inbox.detail),
            KRV_SUCCESS);
  std::string exit;
  for (const std::string& line : trace.Lines()) {
    if (line.rfind("<- ", 0) == 0 && line.find("BiMICRSetReadBackFunctionEx,") != std::string::npos) exit = line;
  }
  EXPECT_NE(exit.find(",USB004,<00000000>"), std::string::npos) << "the handle's name once more before the result: " << exit;

  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  const auto results = g_inbox.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, kLine);
  EXPECT_EQ(results[0].portName, "USB004");
  EXPECT_EQ(api_->BiMICRCancelReadBack(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// FS ( f pL pH n m: data handling switch n set to m.
pmsim::Bytes DataHandling(std::uint8_t n, std::uint8_t m) { return {0x1C, 0x28, 0x66, 0x02, 0x00, n, m}; }
const pmsim::Bytes kLoadCheck = {0x1C, 0x61, 0x31};
const pmsim::Bytes kLoadIntoPath = {0x1D, 0x28, 0x47, 0x02, 0x00, 'T', 0x01};
const pmsim::Bytes kCleaning = {0x1C, 0x63};

TEST_F(CheckReader, DataHandlingLoadingAndCleaning) {
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  AddPrinter("Unread", "RP-Q5400V", "USB005");
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  const int handle = OpenQueue("Checks");
  const int receipt = OpenQueue("Receipt");
  sim_->ClearCalls();
  // Each switch is 0 or 1, checked before the handle is looked up.
  using Switches = std::array<std::uint8_t, 3>;
  for (const Switches& s : {Switches{2, 0, 0}, Switches{0, 2, 0}, Switches{0, 0, 255}}) {
    EXPECT_EQ(api_->BiMICRSelectDataHandling(99, s[0], s[1], s[2]), KRV_ERR_PARAM);
  }
  EXPECT_EQ(api_->BiMICRSelectDataHandling(99, 0, 0, 0), KRV_ERR_HANDLE);
  EXPECT_EQ(api_->BiMICRLoadCheck(99), KRV_ERR_HANDLE);
  EXPECT_EQ(api_->BiMICRCleaning(99), KRV_ERR_HANDLE);
  // A printer without a check reader refuses them all and is sent nothing.
  EXPECT_EQ(api_->BiMICRSelectDataHandling(receipt, 0, 0, 0), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiMICRLoadCheck(receipt), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiMICRCleaning(receipt), KRV_ERR_NOT_SUPPORT);
  EXPECT_TRUE(sim_->Sent(PipeAddress("USB002")).empty());
  EXPECT_TRUE(sim_->Sent(Port()).empty());

  // The three switches, one command each.
  EXPECT_EQ(api_->BiMICRSelectDataHandling(handle, 1, 0, 1), KRV_SUCCESS);
  EXPECT_EQ(sim_->Sent(Port()), (std::vector<pmsim::Bytes>{DataHandling(0, 1), DataHandling(1, 0), DataHandling(2, 1)}));
  EXPECT_EQ(api_->BiMICRCleaning(handle), KRV_SUCCESS);
  EXPECT_TRUE(Sent(kCleaning));
  // Loading: with the reader empty the check is drawn in; with a check in the reader it is
  // moved on into the paper path. Whether one is there, the extended status says (bit 0).
  const auto loadSends = [&](int h, const std::u16string& port) {
    sim_->ClearCalls();
    EXPECT_EQ(api_->BiMICRLoadCheck(h), KRV_SUCCESS);
    EXPECT_EQ(LockDepth(port), 0u);
    const std::vector<pmsim::Bytes> sent = sim_->Sent(port);
    return sent.empty() ? pmsim::Bytes{} : sent.back();
  };
  EXPECT_EQ(loadSends(handle, Port()), kLoadCheck);
  sim_->Inject(Port(), 0x50003, pmsim::U16(0x0001));
  sim_->WaitIdle(Port());
  EXPECT_EQ(loadSends(handle, Port()), kLoadIntoPath);
  // A printer whose extended status could not be read is asked about its check reader
  // (DLE EOT 8 1); here a check stays in the reader after a read.
  const std::u16string unread = PipeAddress("USB005");
  ASSERT_EQ(sim_->SetUnavailable(unread, 0x40050003), 0u);
  const int asked = OpenQueue("Unread");
  EXPECT_EQ(loadSends(asked, unread), kLoadCheck);
  g_inbox.Reset(80);
  ASSERT_EQ(api_->BiMICRSetReadBackFunction(asked, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
            KRV_SUCCESS);
  ASSERT_EQ(sim_->InsertCheck(unread, kLine, 0x00, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(asked, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(g_inbox.WaitFor(1).size(), 1u);
  WaitUnlocked(unread);
  EXPECT_EQ(loadSends(asked, unread), kLoadIntoPath);
  EXPECT_EQ(api_->BiCloseMonPrinter(asked), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(receipt), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, APrinterThatSwitchesOffEndsThePendingReadOnce) {
  struct Case {
    const char* what;
    std::vector<pmsim::DeviceEvent> events;
  } const cases[] = {
      {"power-off watchdog", {{0x60001, pmsim::U32(3), 0, false}}},
      {"connection lost", {{0x40002, pmsim::U32(5), 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    AddPrinter("Checks", "RP-Q5400V", "USB004").Number(u"/Control.TimeoutPowerOff", 200);
    Load();
    const int handle = OpenQueue("Checks");
    g_inbox.Reset(80);
    ASSERT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status,
                                              &g_inbox.detail),
              KRV_SUCCESS);
    ASSERT_EQ(api_->BiMICRReadCheck(handle, 1, 255), KRV_SUCCESS);
    for (const pmsim::DeviceEvent& e : c.events) sim_->Inject(Port(), e);
    const auto results = g_inbox.WaitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size, 0u);
    EXPECT_EQ(results[0].status, 0x31) << "the empty result of an aborted read in mode 1";
    WaitUnlocked();
    EXPECT_EQ(LockDepth(), 0u);
    platform::SleepMs(300);
    EXPECT_EQ(g_inbox.Count(), 1u) << "no second result";
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

// A check-reader target that holds its delivery until the status function was called.
std::unique_ptr<platform::Event> g_statusCame;
std::unique_ptr<platform::Event> g_checkEntered;
std::atomic<bool> g_statusCameDuringDelivery{false};

int KRV_CALLBACK OnStatusDuringDelivery(std::uint32_t status) {
  if ((status & 0x8) != 0) g_statusCame->Set();
  return 0;
}

int KRV_CALLBACK OnCheckWaitingForStatus() {
  g_checkEntered->Set();
  g_statusCameDuringDelivery = g_statusCame->Wait(10000) == platform::WaitResult::Signalled;
  return OnCheck();
}

TEST_F(CheckReader, AStatusEventDuringACheckLinesDeliveryIsNotHeldBehindIt) {
  g_statusCame = platform::Event::Create(true, false);
  g_checkEntered = platform::Event::Create(true, false);
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  Load();
  const int handle = OpenQueue("Checks");
  g_inbox.Reset(80);
  ASSERT_EQ(api_->BiSetStatusBackFunction(handle, OnStatusDuringDelivery), KRV_SUCCESS);
  ASSERT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheckWaitingForStatus, &g_inbox.size, g_inbox.buffer,
                                            &g_inbox.status, &g_inbox.detail),
            KRV_SUCCESS);
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(g_checkEntered->Wait(10000), platform::WaitResult::Signalled);
  // The port's next event, while the check-reader function still runs.
  ASSERT_EQ(sim_->Inject(Port(), 0x50001, pmsim::U32(0x8)), 0u);
  const auto results = g_inbox.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, kLine);
  EXPECT_TRUE(g_statusCameDuringDelivery.load()) << "the status reached its function while the check line was delivered";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

int KRV_CALLBACK OnCheckSlowly() {
  g_checkEntered->Set();
  platform::SleepMs(300);
  return OnCheck();
}

TEST_F(CheckReader, ASecondLineDuringASlowDeliveryIsNotASecondResult) {
  g_checkEntered = platform::Event::Create(true, false);
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  Load();
  const int handle = OpenQueue("Checks");
  g_inbox.Reset(80);
  ASSERT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheckSlowly, &g_inbox.size, g_inbox.buffer, &g_inbox.status,
                                            &g_inbox.detail),
            KRV_SUCCESS);
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(g_checkEntered->Wait(10000), platform::WaitResult::Signalled);
  // The line again, in 16-bit units, while the target still runs.
  pmsim::Bytes again = {0x00, 0x00};
  for (const char c : std::string("A1B")) again.insert(again.end(), {static_cast<std::uint8_t>(c), 0x00});
  again.insert(again.end(), {0x00, 0x00});
  ASSERT_EQ(sim_->Inject(Port(), 0x50013, again), 0u);
  EXPECT_EQ(g_inbox.WaitFor(1).size(), 1u);
  WaitUnlocked();
  platform::SleepMs(300);
  EXPECT_EQ(g_inbox.Count(), 1u) << "one read, one result";
  EXPECT_EQ(g_inbox.WaitFor(1)[0].text, kLine);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, AResetEndsThePendingReadWithItsEmptyResult) {
  const int handle = OpenWithNotification();
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  EXPECT_EQ(api_->BiResetPrinter(handle), KRV_SUCCESS);
  const auto results = g_inbox.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].size, 0u);
  EXPECT_EQ(results[0].status, 0x30);
  EXPECT_EQ(LockDepth(), 0u);
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS) << "a new read starts at once";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// A close or unload that kept the parked lock would close the port with it held: a breach the
// port manager records, and the fixture fails the test on.
TEST_F(CheckReader, ClosingOrUnloadingWithAReadPendingGivesThePortBack) {
  const int handle = OpenWithNotification();
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  const int again = OpenQueue("Checks");
  ASSERT_EQ(api_->BiMICRSetReadBackFunction(again, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
            KRV_SUCCESS);
  ASSERT_EQ(api_->BiMICRReadCheck(again, 0, 255), KRV_SUCCESS);
  api_->Unload();
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  EXPECT_EQ(g_inbox.Count(), 0u);
}

TEST_F(CheckReader, ARefusedCloseKeepsThePendingReadAndThePowerOffWatch) {
  AddPrinter("Checks", "RP-Q5400V", "USB004").Number(u"/Control.TimeoutPowerOff", 200);
  Load();
  const int handle = OpenQueue("Checks");
  g_inbox.Reset(80);
  ASSERT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
            KRV_SUCCESS);

  // The read stays pending with the port locked, and the check put in afterwards is read.
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  sim_->FailNext(PMSIM_EP_CLOSE, 0x80000001);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_ERR_ACCESS);
  EXPECT_EQ(LockDepth(), 1u);
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 0), 0u);
  const auto read = g_inbox.WaitFor(1);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, kLine);
  WaitUnlocked();
  EXPECT_EQ(LockDepth(), 0u);

  // A printer that reported it is switching off, and a close refused meanwhile: its time-out
  // still runs out, the printer counts as not responding and the pending read ends.
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 1, 255), KRV_SUCCESS);
  ASSERT_EQ(sim_->PowerReport(Port(), 3), 0u);
  sim_->FailNext(PMSIM_EP_CLOSE, 0x80000001);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_ERR_ACCESS);
  const auto aborted = g_inbox.WaitFor(2);
  ASSERT_EQ(aborted.size(), 2u);
  EXPECT_EQ(aborted[1].size, 0u);
  EXPECT_EQ(aborted[1].status, 0x31);
  std::uint32_t status = 0;
  EXPECT_EQ(api_->BiGetStatus(handle, &status), KRV_SUCCESS);
  EXPECT_EQ(status & 1u, 1u);
  WaitUnlocked();
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  for (const pmsim::Violation& v : sim_->Violations()) ADD_FAILURE() << "port manager saw: " << v.text;
}

TEST_F(CheckReader, TheLastResultReadAgainReachesOnlyTheCaller) {
  const int handle = OpenWithNotification();
  ASSERT_EQ(sim_->InsertCheck(Port(), "9876", 0x48, 0x12, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(g_inbox.WaitFor(1).size(), 1u);
  WaitUnlocked();
  // The printer answers the re-read and sends the same line as a check-text event after it,
  // which no pending read takes.
  ASSERT_EQ(sim_->Script(Port(), pmsim::Rule::Exact({0x1C, 0x62})
                                     .Reply({0x5F, 0x48, 0x12, 0x1F, '9', '8', '7', '6', 0})
                                     .Then(0x50013, CheckTextEvent(0x48, "9876", 0x12), 100, false)),
            0u);

  std::uint8_t size = 8;
  std::uint8_t buffer[8];
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  EXPECT_EQ(api_->BiMICRRetransmissionCheckData(handle, &size, buffer, &status, &detail, 1000), KRV_SUCCESS);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "9876");
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(status, 0x08);
  EXPECT_EQ(detail, 0x12);
  size = 2;
  EXPECT_EQ(api_->BiMICRRetransmissionCheckData(handle, &size, buffer, &status, &detail, 1000), KRV_ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 4);
  platform::SleepMs(600);
  EXPECT_EQ(g_inbox.Count(), 1u) << "the registered target is not called for a re-read";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReader, TheMagneticInkLineNeverReachesTheTraceInTheClear) {
  const int handle = OpenWithNotification();
  TraceCapture trace;
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(g_inbox.WaitFor(1).size(), 1u);
  WaitUnlocked();
  std::uint8_t size = 80;
  std::uint8_t buffer[80];
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
  ASSERT_EQ(api_->BiMICRRetransmissionCheckData(handle, &size, buffer, &status, &detail, 1000), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);

  // "T123456789T 0012345678O 1234" with its digits masked but the last four.
  const std::string masked = "T*********T **********O 1234";
  std::string hex; // as the trace stand-in writes a data record: bytes in hexadecimal, blank-separated
  for (char c : masked) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
    if (!hex.empty()) hex += ' ';
    hex += two;
  }
  int records = 0;
  for (const TraceRecord& r : trace.Records()) {
    for (const std::string secret : {"123456789", "0012345678", "31 32 33 34 35 36"}) {
      EXPECT_EQ(r.text.find(secret), std::string::npos) << r.text;
    }
    if (r.text.find(hex) != std::string::npos) ++records;
  }
  EXPECT_GE(records, 2) << "the delivery and the re-read carry the masked line";
}

} // namespace
} // namespace krv::test
