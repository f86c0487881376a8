// The printer's peripherals and settings through the exports of the built library: presenter,
// power off with its confirmation, the automatic power-off time, the stamp's gate, the ink
// records, and the monitoring and echo settings of network printers.
#include "control_fixture.h"

#include <array>
#include <cstring>

namespace krv::test {
namespace {

using pmsim::Rule;
using pmsim::U32;

class Peripherals : public DeviceOperations {
public:
  void SetUp() override {
    DeviceOperations::SetUp();
    AddPrinters();
  }
  std::vector<pmsim::Call> CallsOf(std::uint32_t entry) const {
    std::vector<pmsim::Call> out;
    for (const pmsim::Call& call : sim_->Calls()) {
      if (call.entry == entry) out.push_back(call);
    }
    return out;
  }
};

// ---- Presenter ---------------------------------------------------------------------------------

TEST_F(Peripherals, PresenterCommands) {
  LoadAndOpen();
  EXPECT_EQ(api_->BiEjectSheet(presenter_), KRV_SUCCESS);
  EXPECT_EQ(api_->BiRetractSheet(presenter_), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSetPresenterTimeOut(presenter_, 0, 0), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSetPresenterTimeOut(presenter_, 255, 1), KRV_SUCCESS);
  EXPECT_EQ(api_->BiPreparePaperChange(presenter_), KRV_SUCCESS);
  EXPECT_EQ(Sent(kPresenterPort), (std::vector<Bytes>{
                                      {0x1C, 0x28, 0x7A, 0x02, 0x00, 0x03, 0x00},
                                      {0x1C, 0x28, 0x7A, 0x02, 0x00, 0x03, 0x01},
                                      {0x1C, 0x28, 0x7A, 0x03, 0x00, 0x02, 0x00, 0x00},
                                      {0x1C, 0x28, 0x7A, 0x03, 0x00, 0x02, 0xFF, 0x01},
                                      {0x1C, 0x28, 0x7A, 0x01, 0x00, 0x64},
                                  }));
  EXPECT_EQ(api_->BiSetPresenterTimeOut(presenter_, 1, 2), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSetPresenterTimeOut(99, 1, 2), KRV_ERR_PARAM) << "before the look-up";
  // A model without a presenter answers after the port lock was taken and given back.
  sim_->ClearCalls();
  EXPECT_EQ(api_->BiEjectSheet(receipt_), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(CallsOf(PMSIM_EP_LOCK).size(), 1u);
  EXPECT_EQ(CallsOf(PMSIM_EP_UNLOCK).size(), 1u);
}

// ---- Power -------------------------------------------------------------------------------------

TEST_F(Peripherals, PowerOffOnceThePrinterConfirmed) {
  LoadAndOpen();
  EXPECT_EQ(api_->BiPowerOff(presenter_), KRV_SUCCESS);
  EXPECT_EQ(Sent(kPresenterPort), (std::vector<Bytes>{
                                      {0x1D, 0x28, 0x44, 0x03, 0x00, 0x14, 0x02, 0x01},
                                      {0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, 'P', 'O', 'F', 'F'},
                                      {0x10, 0x14, 0x02, 0x01, 0x08},
                                  }));
  // The confirmation's callback was there only for the wait.
  const auto registered = CallsOf(PMSIM_EP_REGISTER);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].code, 0x50016u);
  ASSERT_EQ(CallsOf(PMSIM_EP_UNREGISTER).size(), 1u);
  EXPECT_EQ(CallsOf(PMSIM_EP_UNREGISTER)[0].code, 0x50016u);
}

TEST_F(Peripherals, PowerOffWithoutConfirmationIsNotSwitchedOff) {
  LoadAndOpen();
  const std::u16string at = PipeAddress(kPresenterPort);
  // The printer answers "OFF?" instead, then nothing: after 5 s the power-off is given up.
  ASSERT_EQ(sim_->Script(at, Rule::Prefix({0x1D, 0x28, 0x48}).Then(0x50016, {'O', 'F', 'F', '?'}, 10, false)), 0u);
  EXPECT_EQ(api_->BiPowerOff(presenter_), KRV_ERR_TIMEOUT);
  EXPECT_FALSE(WasSent(kPresenterPort, {0x10, 0x14, 0x02}));
  // A refused registration: nothing is asked of the printer.
  Mark();
  sim_->FailNextCode(PMSIM_EP_REGISTER, 0x50016, 0x80000006);
  EXPECT_EQ(api_->BiPowerOff(presenter_), KRV_ERR_NO_MEMORY);
  EXPECT_FALSE(WasSent(kPresenterPort, {0x1D, 0x28, 0x48}));
}

TEST_F(Peripherals, AutomaticPowerOffTime) {
  LoadAndOpen();
  std::uint8_t minutes = 60;
  EXPECT_EQ(api_->BiAutoPowerOffTime(presenter_, 1, &minutes), KRV_SUCCESS);
  EXPECT_EQ(Sent(kPresenterPort), (std::vector<Bytes>{
                                      {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E},
                                      {0x1D, 0x28, 0x45, 0x03, 0x00, 0x05, 't', 60},
                                      {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54},
                                  }));
  minutes = 200; // mode 0 does not look at it
  EXPECT_EQ(api_->BiAutoPowerOffTime(presenter_, 0, &minutes), KRV_SUCCESS);
  EXPECT_EQ(minutes, 60);
  // Out of range, before the look-up.
  minutes = 61;
  EXPECT_EQ(api_->BiAutoPowerOffTime(99, 1, &minutes), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiAutoPowerOffTime(presenter_, 2, &minutes), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiAutoPowerOffTime(presenter_, 0, nullptr), KRV_ERR_PARAM);
  // A reply of another length than 8 leaves the variable as it was.
  for (std::size_t length : {7u, 9u}) {
    ASSERT_EQ(sim_->Script(PipeAddress(kPresenterPort), Rule::Prefix({0x1D, 0x28, 0x45, 0x02, 0x00, 0x06}).Reply(Bytes(length, 5))), 0u);
    minutes = 33;
    EXPECT_EQ(api_->BiAutoPowerOffTime(presenter_, 0, &minutes), KRV_ERR_ACCESS);
    EXPECT_EQ(minutes, 33);
  }
}

// ---- Stamp -------------------------------------------------------------------------------------

TEST_F(Peripherals, StampRefusedByThePrinterStatus) {
  devices_[2].Status(0x1000000);
  devices_[2].extendedStatus = 0x1;
  LoadAndOpen();
  EXPECT_EQ(api_->BiStampImprint(checks_), KRV_ERR_STAMP_REFUSED);
  EXPECT_EQ(Sent(kChecksPort), (std::vector<Bytes>{{0x10, 0x04, 0x00, 0x01}})) << "no mechanical command";
  // The stamp's own status byte refuses it while the status has a bit of 0x600000.
  sim_->SetExtended(PipeAddress(kChecksPort), 0, false);
  ASSERT_EQ(sim_->SetStatusArray(PipeAddress(kChecksPort), {0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0}), 0u);
  api_->BiCloseMonPrinter(checks_);
  sim_->SetStatus(PipeAddress(kChecksPort), 0x200000, false);
  checks_ = OpenQueue("Checks");
  EXPECT_EQ(api_->BiStampImprint(checks_), KRV_ERR_STAMP_REFUSED);
  // A status reply that is missing is no answer.
  ASSERT_EQ(sim_->Script(PipeAddress(kChecksPort), Rule::Exact({0x10, 0x04, 0x00, 0x01}).Reply({})), 0u);
  EXPECT_EQ(api_->BiStampImprint(checks_), KRV_ERR_ACCESS);
}

TEST_F(Peripherals, StampSequence) {
  devices_[2].extendedStatus = 0x20; // ready for the stamp
  LoadAndOpen();
  EXPECT_EQ(api_->BiStampImprint(checks_), KRV_SUCCESS);
  EXPECT_EQ(Sent(kChecksPort), (std::vector<Bytes>{
                                   {0x10, 0x04, 0x00, 0x01},
                                   {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x04},
                                   {0x1B, 0x6F},
                                   {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 'D'},
                               }));
  // The status byte was asked for as raw bytes.
  EXPECT_EQ(CallsOf(PMSIM_EP_SEND_RECEIVE).front().code & 0x100u, 0x100u);
}

// ---- Ink ---------------------------------------------------------------------------------------

TEST_F(Peripherals, InkInformationFromTheLevelsAndTheCartridge) {
  LoadAndOpen();
  InkInformationRecord info;
  std::memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(api_->BiGetInkInformation(checks_, &info), KRV_SUCCESS);
  EXPECT_EQ(info.inkLevel, 60) << "the lowest of 80 60 90 70 and 65 75";
  EXPECT_STREQ(info.code, "2107");
  EXPECT_EQ(info.cartridgeType, 1);
  EXPECT_STREQ(info.modelName, "ZNC22B(K)");
  EXPECT_STREQ(info.cartridgeText, "KRVINK0001");
  EXPECT_EQ(info.cartridgeText[31], 0);

  const std::u16string at = PipeAddress(kChecksPort);
  struct Case {
    const char* what;
    std::string q; // the reply to the 'Q' query
    int expected;
    std::uint8_t level;
  } const cases[] = {
      {"three values", "3100 050 255", KRV_SUCCESS, 50},
      {"two values: the slots not reported are no level", "2080 060 ", KRV_SUCCESS, 60},
      {"none", "0", KRV_SUCCESS, 65},
      {"more values than the query takes", "5010 020 030 040 050 ", KRV_ERR_BUFFER_OVERFLOW, 0},
      {"a reply shorter than its count", "3100 05", KRV_ERR_ACCESS, 0},
      {"no reply", "", KRV_ERR_ACCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sim_->SetRaw(at, u"Printer.Ink.81", Bytes(c.q.begin(), c.q.end())), 0u);
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(api_->BiGetInkInformation(checks_, &info), c.expected);
    if (c.expected == KRV_SUCCESS) {
      EXPECT_EQ(info.inkLevel, c.level);
    } else {
      const auto* raw = reinterpret_cast<const std::uint8_t*>(&info);
      for (std::size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(raw[i], 0xCC) << "record written on failure at " << i;
    }
  }
}

TEST_F(Peripherals, CartridgeRecordAndItsTwin) {
  LoadAndOpen();
  InkCartridgeRecord a;
  InkCartridgeRecord b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  EXPECT_EQ(api_->BiGetInkCartridgeStatus(checks_, &a), KRV_SUCCESS);
  EXPECT_EQ(api_->BiGetInkCartrigeStatus(checks_, &b), KRV_SUCCESS);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.field1, 1200);
  EXPECT_EQ(a.field2, 800);
  EXPECT_EQ(a.field6, 1u);
  EXPECT_EQ(a.field8, 300);
  EXPECT_STREQ(a.date, "2107040930");
  EXPECT_EQ(a.cartridgeType, 1);
  EXPECT_EQ(std::string(a.cartridgeText, 10), "KRVINK0001");

  // A reply too short for its 64 characters leaves the record as the caller had it, and the
  // exit line shows the same fields as the entry line; text fields without a 0 byte are shown
  // only as far as they go.
  ASSERT_EQ(sim_->Script(PipeAddress(kChecksPort), Rule::Exact({0x1D, 0x49, '"'}).Reply(Bytes(40, '1'))), 0u);
  InkCartridgeRecord mine;
  std::memset(&mine, 'A', sizeof mine);
  const InkCartridgeRecord before = mine;
  TraceCapture trace;
  EXPECT_EQ(api_->BiGetInkCartrigeStatus(checks_, &mine), KRV_ERR_ACCESS);
  EXPECT_EQ(std::memcmp(&mine, &before, sizeof mine), 0);
  const auto lines = trace.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string fields = "4141,4141,4141,4141,4141,41414141,41,4141,4141,4141,41,41,AAAAAAAAAAA,41,41,41,41,41,41,41,AAAAAAAAAA";
  EXPECT_EQ(lines[0], "-> USB004:BiGetInkCartrigeStatus," + Hex8(checks_) + "," + fields);
  EXPECT_EQ(lines[1], "<- USB004:BiGetInkCartrigeStatus," + Hex8(checks_) + "," + fields + ",<FFFFFFB0>");
}

// ---- Monitoring and echo -----------------------------------------------------------------------

TEST_F(Peripherals, NetworkSettingsReachOnlyNetworkPorts) {
  devices_[1].Port(u"NET");
  LoadAndOpen();
  EXPECT_EQ(api_->BiSetMonEtherInterval(receipt_, 5), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSetEtherEchoTime(receipt_, 3, 700), KRV_SUCCESS);
  EXPECT_EQ(PortOf(kReceiptPort).monitorInterval, 0u) << "a USB port has no such setting";
  EXPECT_EQ(PortOf(kReceiptPort).echoTime, 0u);
  EXPECT_EQ(api_->BiSetMonEtherInterval(presenter_, 5), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSetEtherEchoTime(presenter_, 3, 700), KRV_SUCCESS);
  EXPECT_EQ(PortOf(kPresenterPort).monitorInterval, 5000u);
  EXPECT_EQ(PortOf(kPresenterPort).echoTime, 700u);
  EXPECT_EQ(PortOf(kPresenterPort).echoCount, 3u);
  // Zeros are refused before the look-up; the monitor interval asks only its second value.
  EXPECT_EQ(api_->BiSetMonEtherInterval(99, 0), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSetEtherEchoTime(99, 0, 1), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSetEtherEchoTime(99, 1, 0), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSetMonInterval(99, 1, 0), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSetMonInterval(receipt_, 0, 1), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSetReadWaitTimeOut(99, 0xFFFF), KRV_SUCCESS);
}

TEST_F(Peripherals, DefaultEchoTimeOverEveryNetworkPrinter) {
  devices_[1].Port(u"NET");
  devices_[2].Port(u"NET ");
  LoadAndOpen();
  TraceCapture trace;
  EXPECT_EQ(api_->BiSetDefaultEchoTime(4, 900), KRV_SUCCESS);
  std::vector<std::u16string> set;
  for (const pmsim::Call& call : CallsOf(PMSIM_EP_IOCTL)) {
    if (call.code != 0x6007000E) continue;
    set.push_back(call.key);
    const std::size_t number = call.data.size() - 4;
    std::uint32_t value = 0;
    std::memcpy(&value, call.data.data() + number, 4);
    EXPECT_EQ(value, call.key.find(u"Timeout") != std::u16string::npos ? 900u : 4u);
  }
  EXPECT_EQ(set, (std::vector<std::u16string>{u"/RP/USB003/TimeoutPing", u"/RP/USB003/CountPing"}))
      << "\"NET \" is no network port";
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"->          :BiSetDefaultEchoTime,04,0384",
                                                     "<-          :BiSetDefaultEchoTime,04,0384,<00000000>"}));
  EXPECT_EQ(api_->BiSetDefaultEchoTime(0, 900), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSetDefaultEchoTime(4, 0), KRV_ERR_PARAM);
  // A failure on the way ends the walk; the port manager's tree is given back either way.
  sim_->FailNextCode(PMSIM_EP_IOCTL, 0x6007000E, 0x80000001);
  EXPECT_EQ(api_->BiSetDefaultEchoTime(4, 900), KRV_ERR_ACCESS);
  EXPECT_EQ(sim_->OpenHandles(), 3u);
  sim_->FailNext(PMSIM_EP_LOCK, 0x80010002);
  EXPECT_EQ(api_->BiSetDefaultEchoTime(4, 900), KRV_ERR_TIMEOUT);
  EXPECT_EQ(sim_->OpenHandles(), 3u);
}

} // namespace
} // namespace krv::test
