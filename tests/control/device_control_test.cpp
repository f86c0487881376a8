// Device control through the exports of the built library, against the simulated printers: the
// type bytes, printer information blocks, counters, drawer, error recovery and the resets, with
// the replies the printer gives short, long, late or missing.
#include "control_fixture.h"

#include <array>
#include <atomic>
#include <thread>

namespace krv::test {
namespace {

using pmsim::Rule;
using pmsim::U32;

class DeviceControl : public DeviceOperations {
public:
  void SetUp() override {
    DeviceOperations::SetUp();
    OpenPrinters();
  }
};

struct TypeBytes {
  std::uint8_t first = 0xEE, second = 0xEE, third = 0xEE, fourth = 0xEE;
};

TEST_F(DeviceControl, TypeBytesComeFromTheFourQueries) {
  // The receipt printer has the type id, 's', the font and the variant; the check printer also
  // has the special byte, which takes the fourth place.
  ASSERT_EQ(sim_->SetRaw(PipeAddress(kReceiptPort), u"Printer.Info.69", {0x5F, 'K', 'A', 'N', 'J', 'I', ' ', 'J', 'A', 'P', 'A', 'N', 'E', 'S', 'E', ' ', 0}), 0u);
  TypeBytes t;
  EXPECT_EQ(api_->BiGetType(receipt_, &t.first, &t.second, &t.third, &t.fourth), KRV_SUCCESS);
  EXPECT_EQ(t.first, 0x02);
  EXPECT_EQ(t.second, 2) << "KANJI JAPANESE";
  EXPECT_EQ(t.third, 2) << "variant 0x88";
  EXPECT_EQ(t.fourth, 0x01) << "the 's' byte";
  TypeBytes c;
  EXPECT_EQ(api_->BiGetType(checks_, &c.first, &c.second, &c.third, &c.fourth), KRV_SUCCESS);
  EXPECT_EQ(c.fourth, 0x40) << "the special byte replaces the extra byte";
  EXPECT_EQ(c.second, 0) << "no multi-byte font";
  // The presenter printer has 'p' but not 's'.
  TypeBytes p;
  EXPECT_EQ(api_->BiGetType(presenter_, &p.first, &p.second, &p.third, &p.fourth), KRV_SUCCESS);
  EXPECT_TRUE(WasSent(kPresenterPort, {0x1D, 0x49, 'p'}));
  EXPECT_FALSE(WasSent(kPresenterPort, {0x1D, 0x49, 's'}));
}

TEST_F(DeviceControl, TypeRepliesAreReadWithinTheirLength) {
  const std::u16string at = PipeAddress(kReceiptPort);
  struct Case {
    const char* what;
    Rule rule;
    int expected;
    TypeBytes bytes; // expected
  } const cases[] = {
      {"type id of two bytes", Rule::Exact({0x1D, 0x49, 0x02}).Reply({0x02, 0x03}), KRV_ERR_ACCESS, {0, 0xEE, 0xEE, 0}},
      {"type id missing", Rule::Exact({0x1D, 0x49, 0x02}).Reply({}), KRV_ERR_ACCESS, {0, 0xEE, 0xEE, 0}},
      {"extra byte missing", Rule::Exact({0x1D, 0x49, 's'}).Reply({}), KRV_ERR_ACCESS, {0x02, 0xEE, 0xEE, 0}},
      {"font without its padding", Rule::Exact({0x1D, 0x49, 'E'}).Text("KANJI JAPANESE"), KRV_SUCCESS, {0x02, 0, 2, 0x01}},
      {"font padded", Rule::Exact({0x1D, 0x49, 'E'}).Text("CHINA GB2312   "), KRV_SUCCESS, {0x02, 3, 2, 0x01}},
      {"variant not in the table", Rule::Exact({0x1D, 0x49, 'r'}).Reply({0x81}), KRV_SUCCESS, {0x02, 0, 0, 0x01}},
      {"variant missing", Rule::Exact({0x1D, 0x49, 'r'}).Reply({}), KRV_ERR_ACCESS, {0x02, 0, 0, 0x01}},
      {"variant late", Rule::Exact({0x1D, 0x49, 'r'}).Reply({0x90}).Delay(6000), KRV_ERR_TIMEOUT, {0x02, 0, 0, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sim_->Script(at, c.rule), 0u);
    TypeBytes t;
    EXPECT_EQ(api_->BiGetType(receipt_, &t.first, &t.second, &t.third, &t.fourth), c.expected);
    EXPECT_EQ(t.first, c.bytes.first);
    EXPECT_EQ(t.second, c.bytes.second);
    EXPECT_EQ(t.third, c.bytes.third);
    EXPECT_EQ(t.fourth, c.bytes.fourth);
    sim_->ClearRules(at);
  }
}

TEST_F(DeviceControl, PrinterInformationBlocks) {
  struct Case {
    const char* what;
    std::uint8_t id;
    std::uint8_t capacity;
    int expected;
    Bytes block;        // the buffer's first bytes afterwards
    std::uint8_t size;  // the size variable afterwards
  } const cases[] = {
      {"a byte", 2, 80, KRV_SUCCESS, {0x02}, 1},
      {"a data block without its header", '!', 80, KRV_SUCCESS, {0x40}, 1},
      {"a text without its header and NUL", 'B', 80, KRV_SUCCESS, {'K', 'A', 'R', 'V', 'O'}, 5},
      {"a text that just fits", 'B', 5, KRV_SUCCESS, {'K', 'A', 'R', 'V', 'O'}, 5},
      {"a text too long: the length it needs, the buffer cleared", 'B', 4, KRV_ERR_BUFFER_OVERFLOW, {0, 0, 0, 0}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<std::uint8_t, 80> buffer;
    buffer.fill(0xEE);
    std::uint8_t size = c.capacity;
    EXPECT_EQ(api_->BiGetPrnCapability(checks_, c.id, &size, buffer.data()), c.expected);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.block.size())), c.block);
    if (c.capacity < buffer.size()) {
      EXPECT_EQ(buffer[c.capacity], 0xEE) << "nothing past the capacity";
    }
  }
}

TEST_F(DeviceControl, FailedInformationQueryClearsTheBuffer) {
  const std::u16string at = PipeAddress(kChecksPort);
  struct Case {
    const char* what;
    Rule rule;
    int expected;
  } const cases[] = {
      {"missing reply", Rule::Exact({0x1D, 0x49, 'B'}).Reply({0x5F, 'X', 0}).Delay(6000), KRV_ERR_TIMEOUT},
      {"a data block without even its header", Rule::Exact({0x1D, 0x49, '!'}).Reply({}), KRV_ERR_ACCESS},
      {"a text shorter than its header and NUL", Rule::Exact({0x1D, 0x49, 'B'}).Reply({0x5F}), KRV_ERR_ACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sim_->Script(at, c.rule), 0u);
    std::array<std::uint8_t, 10> buffer;
    buffer.fill(0xEE);
    std::uint8_t size = 10;
    const std::uint8_t id = c.rule.command[2];
    EXPECT_EQ(api_->BiGetPrnCapability(checks_, id, &size, buffer.data()), c.expected);
    EXPECT_EQ(size, 0);
    for (std::uint8_t b : buffer) EXPECT_EQ(b, 0);
    sim_->ClearRules(at);
  }
}

TEST_F(DeviceControl, PrinterInformationTraceShowsOnlyTheCallersBuffer) {
  TraceCapture trace;
  std::array<std::uint8_t, 4> buffer{1, 2, 3, 4};
  std::uint8_t size = 4;
  EXPECT_EQ(api_->BiGetPrnCapability(checks_, 'B', &size, buffer.data()), KRV_ERR_BUFFER_OVERFLOW);
  const auto lines = trace.Lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string handle = Hex8(checks_);
  EXPECT_EQ(lines[0], "-> USB004:BiGetPrnCapability," + handle + ",42,04,[]");
  EXPECT_EQ(lines[1], "4: 01 02 03 04");
  EXPECT_EQ(lines[2], "<- USB004:BiGetPrnCapability," + handle + ",42,05,[],<FFFFFF74>");
  EXPECT_EQ(lines[3], "4: 00 00 00 00") << "the needed length is not the buffer's";
}

TEST_F(DeviceControl, CountersInPlainDecimalAndTheirOtherForms) {
  const std::u16string at = PipeAddress(kReceiptPort);
  ASSERT_EQ(sim_->SetNumber(at, u"Printer.Counter.20", 123456), 0u);
  std::uint32_t value = 7;
  EXPECT_EQ(api_->BiGetCounter(receipt_, 20, &value), KRV_SUCCESS);
  EXPECT_EQ(value, 123456u);
  EXPECT_EQ(api_->BiResetCounter(receipt_, 20), KRV_SUCCESS);
  EXPECT_EQ(api_->BiGetCounter(receipt_, 20, &value), KRV_SUCCESS);
  EXPECT_EQ(value, 0u);
  // Index 258 is read as a 16-bit parameter.
  EXPECT_EQ(api_->BiGetCounter(receipt_, 258, &value), KRV_SUCCESS);
  EXPECT_TRUE(WasSent(kReceiptPort, {0x1D, 0x67, 0x32, 0x00, 0x02, 0x01}));

  struct Case {
    const char* text;
    std::uint32_t expected;
  } const forms[] = {{"0x1A", 26}, {"017", 15}, {"42 lines", 42}, {"", 0}, {"99999999999", 0xFFFFFFFFu}};
  for (const Case& c : forms) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(sim_->Script(at, Rule::Exact({0x1D, 0x67, 0x32, 0x00, 21, 0x00}).Text(c.text)), 0u);
    value = 7;
    EXPECT_EQ(api_->BiGetCounter(receipt_, 21, &value), KRV_SUCCESS);
    EXPECT_EQ(value, c.expected);
  }
  // An index the model does not define is a bad argument, for both, and nothing is sent.
  Mark();
  value = 7;
  EXPECT_EQ(api_->BiGetCounter(receipt_, 22, &value), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiResetCounter(receipt_, 258), KRV_ERR_PARAM);
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(Sent(kReceiptPort).empty());
}

TEST_F(DeviceControl, DrawerPulseIsARealTimeCommand) {
  EXPECT_EQ(api_->BiOpenDrawer(receipt_, 2, 8), KRV_SUCCESS);
  const auto sent = Sent(kReceiptPort);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x1D, 0x28, 0x44, 0x03, 0x00, 0x14, 0x01, 0x01})) << "real-time commands enabled first";
  EXPECT_EQ(sent[1], (Bytes{0x10, 0x14, 0x01, 0x01, 0x08})) << "drawer 2 is connector 1";
  // Exclusive mode around both, and no ready-wait before them.
  std::vector<std::uint32_t> ioctls;
  for (const pmsim::Call& call : sim_->Calls()) {
    if (call.entry == PMSIM_EP_IOCTL) ioctls.push_back(call.code);
  }
  EXPECT_EQ(ioctls, (std::vector<std::uint32_t>{0x60060005, 0x60060005}));
  EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 0u);
  // A failing first command ends it before the pulse.
  Mark();
  sim_->FailNext(PMSIM_EP_SEND_RECEIVE, 0x80000001);
  EXPECT_EQ(api_->BiOpenDrawer(receipt_, 1, 1), KRV_ERR_ACCESS);
  EXPECT_FALSE(WasSent(kReceiptPort, {0x10, 0x14}));
}

TEST_F(DeviceControl, ErrorRecoveryUsesTheFirstVariantTheModelHas) {
  EXPECT_EQ(api_->BiCancelError(receipt_), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCancelError(presenter_), KRV_SUCCESS);
  EXPECT_EQ(Sent(kReceiptPort), (std::vector<Bytes>{{0x10, 0x05, 0x01}}));
  EXPECT_EQ(Sent(kPresenterPort), (std::vector<Bytes>{{0x10, 0x05, 0x02}})) << "only n 2 is defined there";
}

TEST_F(DeviceControl, ResetsAreRefusedOnSerialAndBluetoothPorts) {
  for (const char16_t* type : {u"COM", u"BT"}) {
    ASSERT_EQ(sim_->SetText(PipeAddress(kReceiptPort), u"PortType", type), 0u);
    Mark();
    EXPECT_EQ(api_->BiResetPrinter(receipt_), KRV_ERR_NOT_SUPPORT);
    EXPECT_EQ(api_->BiForceResetPrinter(receipt_), KRV_ERR_NOT_SUPPORT);
    EXPECT_EQ(PortOf(kReceiptPort).resets, 0u);
    EXPECT_TRUE(Sent(kReceiptPort).empty());
  }
  // A port type that cannot be read is the reset's result.
  sim_->FailNextCode(PMSIM_EP_IOCTL, 0x4007000B, 0x80000001);
  EXPECT_EQ(api_->BiResetPrinter(receipt_), KRV_ERR_ACCESS);
  EXPECT_EQ(PortOf(kReceiptPort).resets, 0u);
}

TEST_F(DeviceControl, ResetFailuresOfThePortManager) {
  // The port lock first: another client holds the port.
  sim_->ForeignLock(PipeAddress(kReceiptPort), true);
  EXPECT_EQ(api_->BiResetPrinter(receipt_), KRV_ERR_LOCKED);
  EXPECT_EQ(PortOf(kReceiptPort).resets, 0u);
  // The forced reset takes no lock: it gets as far as the port manager, which refuses here.
  sim_->FailNextCode(PMSIM_EP_IOCTL, 0x40060004, 0x80000006);
  EXPECT_EQ(api_->BiForceResetPrinter(receipt_), KRV_ERR_NO_MEMORY);
  sim_->ForeignLock(PipeAddress(kReceiptPort), false);
  sim_->FailNextCode(PMSIM_EP_IOCTL, 0x60060004, 0x80000001);
  EXPECT_EQ(api_->BiResetPrinter(receipt_), KRV_ERR_ACCESS);
  EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 0u);
}

TEST_F(DeviceControl, ResetReturnsAfterTheWaitForThePrinterAndFreesTheHandle) {
  // The printer never reports that it is back: the reset still succeeds after its wait, and
  // meanwhile every other call on the handle is told a reset runs.
  ASSERT_EQ(sim_->SetResetSequence(PipeAddress(kReceiptPort), {}), 0u);
  int result = 1;
  std::thread reset([&] { result = api_->BiResetPrinter(receipt_); });
  while (PortOf(kReceiptPort).resets == 0) platform::SleepMs(5);
  EXPECT_EQ(api_->BiCancelError(receipt_), KRV_ERR_RESET);
  EXPECT_EQ(api_->BiSetMonInterval(receipt_, 1, 1), KRV_ERR_EXEC_FUNCTION);
  // The port stays locked for this handle while the printer restarts.
  EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 1u);
  reset.join();
  EXPECT_EQ(result, KRV_SUCCESS);
  EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 0u);
  EXPECT_EQ(api_->BiCancelError(receipt_), KRV_SUCCESS);
  // The reset is over: a call while another thread is inside the handle is told so (-310), not
  // that a reset runs.
  ASSERT_EQ(sim_->ForeignLock(PipeAddress(kReceiptPort), true), 0u);
  std::thread inside([&] {
    EXPECT_EQ(api_->BiLockPrinter(receipt_, 30000), KRV_SUCCESS);
    EXPECT_EQ(api_->BiUnlockPrinter(receipt_), KRV_SUCCESS);
  });
  // Only once the other thread waits inside the handle for the port: a call made before could
  // keep it out.
  for (int i = 0; i < 10000 && PortOf(kReceiptPort).lockWaiters == 0; ++i) platform::SleepMs(2);
  EXPECT_NE(PortOf(kReceiptPort).lockWaiters, 0u) << "the other thread waits inside the handle";
  EXPECT_EQ(api_->BiSetMonInterval(receipt_, 1, 1), KRV_ERR_EXEC_FUNCTION);
  EXPECT_EQ(api_->BiCancelError(receipt_), KRV_ERR_EXEC_FUNCTION);
  EXPECT_EQ(sim_->ForeignLock(PipeAddress(kReceiptPort), false), 0u);
  inside.join();
}

std::atomic<int> g_checkDeliveries{0};
int KRV_CALLBACK OnCheck() {
  ++g_checkDeliveries;
  return 0;
}

TEST_F(DeviceControl, AResetEndsAPendingCheckReadOnlyWhenItRuns) {
  std::uint8_t size = 80, buffer[80] = {}, status = 0, detail = 0;
  ASSERT_EQ(api_->BiMICRSetReadBackFunction(checks_, OnCheck, &size, buffer, &status, &detail), KRV_SUCCESS);
  g_checkDeliveries = 0;
  // A read waits for a check that never comes: the port stays locked for it.
  ASSERT_EQ(api_->BiMICRReadCheck(checks_, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(PortOf(kChecksPort).lockDepth, 1u);
  // A reset refused on a serial port leaves the read as it was.
  ASSERT_EQ(sim_->SetText(PipeAddress(kChecksPort), u"PortType", u"COM"), 0u);
  EXPECT_EQ(api_->BiResetPrinter(checks_), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(PortOf(kChecksPort).lockDepth, 1u);
  EXPECT_EQ(api_->BiLockPrinter(checks_, 0), KRV_ERR_EXEC_MICR) << "still pending";
  // One that runs does not wait for it to end: it ends it, and gives its port lock back.
  EXPECT_EQ(g_checkDeliveries.load(), 0);
  ASSERT_EQ(sim_->SetText(PipeAddress(kChecksPort), u"PortType", u"USB"), 0u);
  EXPECT_EQ(api_->BiResetPrinter(checks_), KRV_SUCCESS);
  EXPECT_EQ(PortOf(kChecksPort).lockDepth, 0u);
  EXPECT_EQ(api_->BiLockPrinter(checks_, 0), KRV_SUCCESS);
  EXPECT_EQ(api_->BiUnlockPrinter(checks_), KRV_SUCCESS);
  // The application hears, once, that its read ended without a check: an empty result.
  for (int i = 0; i < 200 && g_checkDeliveries.load() == 0; ++i) platform::SleepMs(10);
  platform::SleepMs(50);
  EXPECT_EQ(g_checkDeliveries.load(), 1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(status, 0x30);
}

} // namespace
} // namespace krv::test
