// The status a printer has right after its open, by the connection state the open finds: the 13
// real-time status bytes folded for a printer coming up, the status and extended status read for
// the others, a printer that does not respond, and status values the port manager cannot give.
#include "support/PrinterSetup.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace krv::test {
namespace {

using pmsim::U32;

class OpenStatus : public PrinterTest {};

struct StatusCase {
  const char* what;
  std::function<void(pmsim::Device&)> device;    // before the load
  std::function<void(pmsim::Control&)> arrange; // after the load, before the open
  std::uint32_t status;                         // BiGetStatus
  std::uint16_t extended;                       // BiGetExtendStatus
  bool readsWords;                              // the status and extended status were read
};

TEST_F(OpenStatus, TheStatusFoundAtTheOpen) {
  const std::u16string at = PipeAddress("USB002");
  // Status bytes 0 (0x40) and 1 (0x04) fold into status bits 0x200 and 0x20; the status word
  // and the extended status say something else, so that whichever was taken shows.
  const auto coming = [](std::uint32_t state) {
    return [state](pmsim::Device& d) {
      d.State(state).Status(0x8);
      d.extendedStatus = 0x14;
      d.statusArray[0] = 0x40;
      d.statusArray[1] = 0x04;
    };
  };
  const auto words = [](std::uint32_t state) {
    return [state](pmsim::Device& d) {
      d.State(state).Status(0x4000000A);
      d.extendedStatus = 0x14;
      d.statusArray[0] = 0x40;
    };
  };
  const auto none = [](pmsim::Control&) {};
  const StatusCase cases[] = {
      {"state 4: the status bytes", coming(4), none, 0x220, 0, false},
      {"state 3, then 1: the status word", coming(3),
       [&](pmsim::Control& sim) { sim.SetOpenSequence(at, {{0x40002, U32(1), 50, true}}); }, 0x8, 0x14, true},
      {"state 3 that stays 3 for the fold: the status bytes", coming(3),
       [&](pmsim::Control& sim) { sim.SetOpenSequence(at, {{0x40002, U32(1), 50, false}}); }, 0x220, 0, false},
      {"state 4, status bytes not available: not responding", coming(4),
       [&](pmsim::Control& sim) { sim.SetUnavailable(at, 0x40040005); }, 0x1, 0, false},
      {"state 1: the status word", words(1), none, 0x4000000A, 0x14, true},
      {"state 5: not responding, and the words read all the same", words(5), none, 0x3, 0x14, true},
      {"status not available: not responding", words(1), [&](pmsim::Control& sim) { sim.SetUnavailable(at, 0x40050001); },
       0x1, 0x14, true},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    c.device(AddPrinter("Receipt", "RP-Q300", "USB002"));
    Load();
    c.arrange(*sim_);
    sim_->ClearCalls();
    const int handle = OpenQueue("Receipt");
    bool readStatus = false;
    bool readExtended = false;
    for (const pmsim::Call& call : sim_->Calls()) {
      if (call.entry != PMSIM_EP_IOCTL) continue;
      readStatus = readStatus || call.code == 0x40050001;
      readExtended = readExtended || call.code == 0x40050003;
    }
    EXPECT_EQ(readStatus, c.readsWords);
    EXPECT_EQ(readExtended, c.readsWords);
    std::uint32_t status = 0xEEEEEEEE;
    EXPECT_EQ(api_->BiGetStatus(handle, &status), KRV_SUCCESS);
    EXPECT_EQ(status, c.status);
    std::uint16_t extended = 0xEEEE;
    EXPECT_EQ(api_->BiGetExtendStatus(handle, &extended), KRV_SUCCESS);
    EXPECT_EQ(extended, c.extended);
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

TEST_F(OpenStatus, ABatteryThatAnswersNoBytesIsNoBattery) {
  const std::u16string at = PipeAddress("USB003");
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "no bytes" : "two bytes");
    Restart();
    AddPrinter("Presenter", "RP-Q1200", "USB003").battery = {0x31, 0x32};
    Load();
    // A read that succeeds without writing anything.
    if (empty) {
      ASSERT_EQ(sim_->FailNextCode(PMSIM_EP_IOCTL, 0x40050005, 0), 0u);
    }
    const int handle = OpenQueue("Presenter");
    std::uint8_t first = 0xEE;
    std::uint8_t second = 0xEE;
    EXPECT_EQ(api_->BiGetBatteryStatus(handle, &first, &second), KRV_SUCCESS);
    EXPECT_EQ(first, empty ? 0 : 0x31);
    EXPECT_EQ(second, empty ? 0 : 0x32);
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

TEST_F(OpenStatus, TheOtherValuesReadAtTheOpen) {
  // The offline response in its long form, or else in its short one.
  const std::u16string receipt = PipeAddress("USB002");
  for (const bool longForm : {true, false}) {
    SCOPED_TRACE(longForm ? "long form" : "short form");
    Restart();
    pmsim::Device& d = AddPrinter("Receipt", "RP-Q300", "USB002").Status(0x8); // offline: the code is shown
    d.offlineLong = {0x01, 0x02, 0x03, 0x04, 0x05};
    d.offlineShort = 0x37;
    Load();
    if (!longForm) {
      ASSERT_EQ(sim_->SetUnavailable(receipt, 0x40050022), 0u);
    }
    const int handle = OpenQueue("Receipt");
    std::array<std::uint8_t, 5> code{};
    code.fill(0xEE);
    EXPECT_EQ(api_->BiGetOfflineCode(handle, code.data()), KRV_SUCCESS);
    EXPECT_EQ(code, longForm ? (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}) : (std::array<std::uint8_t, 5>{0x37, 0, 0, 0, 0}));
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
  // The ink status folded as its events are: bits 12 and 13 also set bits 0 and 1.
  Restart();
  AddPrinter("Checks", "RP-Q5400V", "USB004").inkStatus = 0x3000;
  Load();
  int handle = OpenQueue("Checks");
  std::uint16_t ink = 0;
  EXPECT_EQ(api_->BiGetInkStatus(handle, &ink), KRV_SUCCESS);
  EXPECT_EQ(ink, 0x3003);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  // A printer without a battery status opens, with none.
  Restart();
  AddPrinter("Presenter", "RP-Q1200", "USB003").battery = {0x31, 0x32};
  Load();
  ASSERT_EQ(sim_->SetUnavailable(PipeAddress("USB003"), 0x40050005), 0u);
  handle = OpenQueue("Presenter");
  std::uint8_t battery[2] = {0xEE, 0xEE};
  EXPECT_EQ(api_->BiGetBatteryStatus(handle, &battery[0], &battery[1]), KRV_SUCCESS);
  EXPECT_EQ(battery[0], 0);
  EXPECT_EQ(battery[1], 0);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(OpenStatus, AConnectionStateOfAnotherLengthRefusesTheOpen) {
  AddPrinter("Receipt", "RP-Q300", "USB002");
  Load();
  // A read that succeeds without writing anything.
  ASSERT_EQ(sim_->FailNextCode(PMSIM_EP_IOCTL, 0x40040002, 0), 0u);
  EXPECT_EQ(api_->BiOpenMonPrinter(KRV_TYPE_PRINTER, "Receipt"), KRV_ERR_ACCESS);
  EXPECT_EQ(sim_->OpenHandles(), 0u);
}

} // namespace
} // namespace krv::test
