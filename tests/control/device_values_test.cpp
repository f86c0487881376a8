// The values the device operations hand back and the steps they take, at their edges: every field
// of the cartridge record, the read length a direct exchange writes back, the type bytes of a
// model without the queries, the automatic power-off setting cut short, the stamp struck only
// once the printer is ready for it, and the port manager's refusals of an application's lock.
#include "cartridge_bits.h"
#include "control_fixture.h"

#include "support/ModelDocument.h"

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

namespace krv::test {
namespace {

using pmsim::Rule;

class DeviceValues : public DeviceOperations {
public:
  // Waits (up to 5 s) until `port` was sent a command beginning with `prefix`.
  bool WaitSent(const std::string& port, const Bytes& prefix) {
    for (int i = 0; i < 500; ++i) {
      if (WasSent(port, prefix)) return true;
      platform::SleepMs(10);
    }
    return false;
  }
};

TEST_F(DeviceValues, EveryFieldOfTheCartridgeRecordHasItsOwnValue) {
  // Each field a value of its own that fills its width unevenly, so that a field read from a
  // neighbour's bits, at the wrong width or into the wrong place shows.
  CartridgeBits stream;
  stream.Set(0, 13, 0x1001).Set(13, 13, 0x0A02).Set(26, 13, 0x1203).Set(39, 13, 0x0B04).Set(52, 13, 0x1305);
  stream.Set(65, 1, 1).Set(66, 6, 0x27).Set(72, 9, 0x1A8).Set(81, 9, 0x109).Set(90, 9, 0x0AA);
  stream.Set(99, 5, 0x0B).Set(104, 5, 0x1C);
  stream.Set(109, 7, 21).Set(116, 4, 7).Set(120, 5, 4).Set(125, 5, 9).Set(130, 6, 30);
  stream.Set(136, 7, 0x5E).Set(143, 4, 0xD).Set(147, 6, 0x2F).Set(153, 6, 0x30).Set(159, 6, 0x31).Set(165, 6, 0x32);
  stream.Set(171, 4, 4);
  const char text[] = "ABCDEFGHIJ";
  for (unsigned c = 0; c < 10; ++c) stream.Set(175 + 8 * c, 8, static_cast<std::uint8_t>(text[c]));
  pmsim::Device& checks = AddPrinter("Checks", "RP-Q5400V", kChecksPort);
  const std::string hex = stream.Hex(true);
  Bytes reply{0x5F}; // the header byte, then the 64 characters
  reply.insert(reply.end(), hex.begin(), hex.end());
  checks.Raw(u"Printer.Info.34", reply);
  AddPrinter("Receipt", "RP-Q300", kReceiptPort);
  AddPrinter("Presenter", "RP-Q1200", kPresenterPort);
  LoadAndOpen();

  InkCartridgeRecord r;
  std::memset(&r, 0xAB, sizeof r);
  ASSERT_EQ(api_->BiGetInkCartridgeStatus(checks_, &r), KRV_SUCCESS);
  EXPECT_EQ(r.field1, 0x1001);
  EXPECT_EQ(r.field2, 0x0A02);
  EXPECT_EQ(r.field3, 0x1203);
  EXPECT_EQ(r.field4, 0x0B04);
  EXPECT_EQ(r.field5, 0x1305);
  EXPECT_EQ(r.field6, 1u);
  EXPECT_EQ(r.field7, 0x27);
  EXPECT_EQ(r.field8, 0x1A8);
  EXPECT_EQ(r.field9, 0x109);
  EXPECT_EQ(r.field10, 0x0AA);
  EXPECT_EQ(r.field11, 0x0B);
  EXPECT_EQ(r.field12, 0x1C);
  EXPECT_STREQ(r.date, "2107040930");
  EXPECT_EQ(r.field14, 0x5E);
  EXPECT_EQ(r.field15, 0xD);
  EXPECT_EQ(r.field16, 0x2F);
  EXPECT_EQ(r.field17, 0x30);
  EXPECT_EQ(r.field18, 0x31);
  EXPECT_EQ(r.field19, 0x32);
  EXPECT_EQ(r.cartridgeType, 4);
  EXPECT_EQ(std::string(r.cartridgeText, 10), text);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&r);
  for (std::size_t at : {10u, 11u, 17u, 54u, 55u, 56u, 57u, 58u, 59u}) EXPECT_EQ(raw[at], 0xAB) << "not written: " << at;

  // The information record takes its code, type, name and text from the same record.
  InkInformationRecord info;
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(api_->BiGetInkInformation(checks_, &info), KRV_SUCCESS);
  EXPECT_STREQ(info.code, "2107");
  EXPECT_EQ(info.cartridgeType, 4);
  EXPECT_STREQ(info.modelName, "ZNC21B");
  EXPECT_STREQ(info.cartridgeText, text);
}

TEST_F(DeviceValues, TheEightBitDirectExchangeWritesBackTheLengthItRead) {
  OpenPrinters();
  const std::u16string at = PipeAddress(kReceiptPort);
  const Bytes ask = {0x1B, 0x76};
  struct Case {
    const char* what;
    Bytes reply;
    std::uint32_t nul;
    int expected;
    std::uint8_t length;
  } const cases[] = {
      {"ended by its NUL", {0x41, 0x00, 0x43}, 1, KRV_SUCCESS, 2},
      {"short when the time is up", {1, 2, 3}, 0, KRV_ERR_TIMEOUT, 3},
      {"nothing came", {}, 0, KRV_ERR_TIMEOUT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sim_->Script(at, Rule::Exact(ask).Reply(c.reply)), 0u);
    std::array<std::uint8_t, 8> buffer{};
    std::uint8_t length = 6;
    EXPECT_EQ(api_->BiDirectIO(receipt_, 2, ask.data(), &length, buffer.data(), 300, c.nul), c.expected);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.length), Bytes(c.reply.begin(), c.reply.begin() + c.length));
    sim_->WaitIdle(at);
    sim_->ClearRules(at);
  }
}

TEST_F(DeviceValues, TypeBytesOfAModelWithoutTheQueriesAndOfAShortSpecialReply) {
  ScratchFolder documents;
  WriteModelDocument(documents.Path(), "RP-Q304", "<BiGetType>1</BiGetType>");
  const ScopedEnv served("KRTAPIDATA_DIR", documents.Path());
  AddPrinters();
  AddPrinter("Bare", "RP-Q304", "USB006");
  LoadAndOpen();
  const int bare = OpenQueue("Bare");
  std::uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(api_->BiGetType(bare, &b[0], &b[1], &b[2], &b[3]), KRV_ERR_NOT_SUPPORT);
  EXPECT_TRUE(sim_->Sent(PipeAddress("USB006")).empty());
  EXPECT_EQ(api_->BiCloseMonPrinter(bare), KRV_SUCCESS);

  // The special-type query answered with one byte: no special byte, and the 's' byte it would
  // have replaced is gone too.
  ASSERT_EQ(sim_->Script(PipeAddress(kChecksPort), Rule::Exact({0x1D, 0x49, '!'}).Reply({0x40})), 0u);
  std::memset(b, 0xEE, sizeof b);
  EXPECT_EQ(api_->BiGetType(checks_, &b[0], &b[1], &b[2], &b[3]), KRV_ERR_ACCESS);
  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[3], 0x00);
}

TEST_F(DeviceValues, AFailingStepEndsTheAutomaticPowerOffSetting) {
  OpenPrinters();
  const Bytes first = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
  const Bytes second = {0x1D, 0x28, 0x45, 0x03, 0x00, 0x05, 't', 30};
  std::uint8_t minutes = 30;
  // The first command refused by the port manager: its result, and nothing after it.
  ASSERT_EQ(sim_->FailNext(PMSIM_EP_SEND_RECEIVE, 0x80000006), 0u);
  EXPECT_EQ(api_->BiAutoPowerOffTime(presenter_, 1, &minutes), KRV_ERR_NO_MEMORY);
  EXPECT_TRUE(Sent(kPresenterPort).empty());
  // The second one failing: the closing command is not sent either.
  ASSERT_EQ(sim_->Script(PipeAddress(kPresenterPort), Rule::Exact(second).Status(0x80010002).Times(1)), 0u);
  EXPECT_EQ(api_->BiAutoPowerOffTime(presenter_, 1, &minutes), KRV_ERR_TIMEOUT);
  EXPECT_EQ(Sent(kPresenterPort), (std::vector<Bytes>{first, second}));
  EXPECT_EQ(minutes, 30);
  EXPECT_EQ(PortOf(kPresenterPort).lockDepth, 0u);
}

TEST_F(DeviceValues, TheStampIsStruckOnlyOnceThePrinterIsReadyForIt) {
  AddPrinters();
  devices_[2].extendedStatus = 0x20; // the stamp mechanism is not ready
  LoadAndOpen();
  const std::u16string at = PipeAddress(kChecksPort);
  const Bytes prepare = {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x04};
  const Bytes strike = {0x1B, 0x6F};
  const Bytes release = {0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 'D'};
  // The test, not the simulated stamp, says when the printer is ready again.
  ASSERT_EQ(sim_->Script(at, Rule::Exact(prepare)), 0u);
  ASSERT_EQ(sim_->Script(at, Rule::Exact(release)), 0u);
  std::atomic<int> result{1};
  std::thread stamp([&] { result = api_->BiStampImprint(checks_); });
  ASSERT_TRUE(WaitSent(kChecksPort, prepare));
  platform::SleepMs(300);
  EXPECT_FALSE(WasSent(kChecksPort, strike)) << "struck while the printer was not ready";
  sim_->SetExtended(at, 0x00);
  EXPECT_TRUE(WaitSent(kChecksPort, release));
  platform::SleepMs(300);
  EXPECT_EQ(result.load(), 1) << "returned before the printer reported the stamp done";
  sim_->SetExtended(at, 0x20);
  stamp.join();
  EXPECT_EQ(result.load(), KRV_SUCCESS);
  EXPECT_EQ(Sent(kChecksPort), (std::vector<Bytes>{{0x10, 0x04, 0x00, 0x01}, prepare, strike, release}));
}

TEST_F(DeviceValues, ThePortManagersRefusalsOfAnApplicationsLock) {
  OpenPrinters();
  struct Case {
    std::uint32_t status;
    int expected;
  } const cases[] = {{0x80010001, KRV_ERR_NO_PORT_MANAGER}, {0x80000001, KRV_ERR_LOCKED}, {0x80010002, KRV_ERR_LOCKED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ASSERT_EQ(sim_->FailNext(PMSIM_EP_LOCK, c.status), 0u);
    EXPECT_EQ(api_->BiLockPrinter(receipt_, 0), c.expected);
    EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 0u);
    ASSERT_EQ(api_->BiLockPrinter(receipt_, 0), KRV_SUCCESS);
    ASSERT_EQ(sim_->FailNext(PMSIM_EP_UNLOCK, c.status), 0u);
    EXPECT_EQ(api_->BiUnlockPrinter(receipt_), c.expected);
    EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 1u) << "the refused unlock leaves the lock held";
    ASSERT_EQ(api_->BiUnlockPrinter(receipt_), KRV_SUCCESS);
    EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 0u);
  }
}

} // namespace
} // namespace krv::test
