// One table over every export of the device operations, through the built library: what a null
// pointer, an out-of-range argument, an unknown handle, a closed handle, another thread inside
// the handle, a reset in progress, a model without the capability and a port locked by another
// client give. Then the capability names twins share.
#include "control_fixture.h"
#include "support/ModelDocument.h"
#include "support/ExportTable.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace krv::test {
namespace {

using Call = ExportCallFn;

// The printer a row runs on, chosen so that its model supports the export; HandleOf and
// PortOfPrinter turn it into a handle and a port.
enum class On { Receipt, Presenter, Checks };

using ExportRow = krv::test::ExportRow<On>;

const Bytes kAsk = {0x1B, 0x76};

// Where the data file of the BiSendDataFile row is: one that defines nothing, so it loads again
// and again.
std::string& EmptyDataFile() {
  // The lambdas in Rows read the path when they are called, so it is enough that SetUp fills it in
  // before the first row runs.
  static std::string path;
  return path;
}

// A row holds one call with good arguments, followed by the calls that must fail and by its
// departures from the usual results. A null call is expected to leave no trace unless the row says
// otherwise; a range call must be traced and give KRV_ERR_PARAM. Adding an export means adding a
// row here, and the tests below pick it up.
std::vector<ExportRow> Rows() {
  // Static, so the lambdas can use them without a capture and after this function has returned.
  // They are shared by the rows and keep what the last call left in them, so a lambda that passes
  // an in-out value sets it first.
  static std::uint8_t b0, b1, b2, b3, byte, length8, size, minutes;
  static std::uint32_t value, length32;
  static std::array<std::uint8_t, 81> buffer; // a caller saying 81 has 81 bytes: the entry line shows them
  static InkInformationRecord info;
  static InkCartridgeRecord cartridge;
  using A = ApiLibrary;
  return {
      Row("BiResetPrinter", On::Receipt, [](A& a, int h) { return a.BiResetPrinter(h); }),
      Row("BiForceResetPrinter", On::Receipt, [](A& a, int h) { return a.BiForceResetPrinter(h); })
          .Unlocked(KRV_ERR_ACCESS, [](pmsim::Control& s) { s.FailNextCode(PMSIM_EP_IOCTL, 0x40060004, 0x80000001); }),
      Row("BiCancelError", On::Receipt, [](A& a, int h) { return a.BiCancelError(h); }),
      Row("BiGetType", On::Receipt, [](A& a, int h) { return a.BiGetType(h, &b0, &b1, &b2, &b3); })
          .Null([](A& a, int h) { return a.BiGetType(h, nullptr, &b1, &b2, &b3); })
          .Null([](A& a, int h) { return a.BiGetType(h, &b0, &b1, &b2, nullptr); }),
      Row("BiGetCounter", On::Receipt, [](A& a, int h) { return a.BiGetCounter(h, 20, &value); })
          .Null([](A& a, int h) { return a.BiGetCounter(h, 20, nullptr); }),
      Row("BiResetCounter", On::Receipt, [](A& a, int h) { return a.BiResetCounter(h, 20); }),
      Row("BiOpenDrawer", On::Receipt, [](A& a, int h) { return a.BiOpenDrawer(h, 1, 1); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 0, 1); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 3, 1); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 1, 0); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 2, 9); }),
      Row("BiCheckPrint", On::Receipt, [](A& a, int h) { return a.BiCheckPrint(h, &byte); })
          .Null([](A& a, int h) { return a.BiCheckPrint(h, nullptr); }, KRV_ERR_HANDLE)
          .Fixed(KRV_ERR_NOT_SUPPORT),
      Row("BiGetPrnCapability", On::Receipt,
          [](A& a, int h) {
            // 80 is accepted, while 0 and 81 are refused below.
            size = 80;
            return a.BiGetPrnCapability(h, 2, &size, buffer.data());
          })
          .Null([](A& a, int h) { return a.BiGetPrnCapability(h, 2, nullptr, buffer.data()); })
          .Null([](A& a, int h) {
            size = 80;
            return a.BiGetPrnCapability(h, 2, &size, nullptr);
          })
          .Range([](A& a, int h) {
            size = 0;
            return a.BiGetPrnCapability(h, 2, &size, buffer.data());
          })
          .Range([](A& a, int h) {
            size = 81;
            return a.BiGetPrnCapability(h, 2, &size, buffer.data());
          }),
      Row("BiDirectIO", On::Receipt,
          [](A& a, int h) {
            // With a read length of 0 the null buffer is allowed and the call does not wait for a
            // reply.
            length8 = 0;
            return a.BiDirectIO(h, 2, kAsk.data(), &length8, nullptr, 100, 0);
          })
          .Null([](A& a, int h) { return a.BiDirectIO(h, 2, kAsk.data(), nullptr, buffer.data(), 100, 0); })
          .Null([](A& a, int h) {
            // The write length is 2, so the null data pointer is an error. The read side is kept
            // valid so that only one argument is wrong.
            length8 = 0;
            return a.BiDirectIO(h, 2, nullptr, &length8, buffer.data(), 100, 0);
          })
          .Null([](A& a, int h) {
            // The same null buffer as in the good call, but now one byte is to be read, which
            // makes it an error.
            length8 = 1;
            return a.BiDirectIO(h, 2, kAsk.data(), &length8, nullptr, 100, 0);
          }),
      Row("BiDirectIOEx", On::Receipt,
          [](A& a, int h) {
            length32 = 0;
            return a.BiDirectIOEx(h, 2, kAsk.data(), &length32, nullptr, 100, 0, 0);
          })
          .Null([](A& a, int h) { return a.BiDirectIOEx(h, 2, kAsk.data(), nullptr, buffer.data(), 100, 0, 0); })
          .Null([](A& a, int h) {
            length32 = 0;
            return a.BiDirectIOEx(h, 2, nullptr, &length32, buffer.data(), 100, 0, 0);
          })
          .Null([](A& a, int h) {
            length32 = 1;
            return a.BiDirectIOEx(h, 2, kAsk.data(), &length32, nullptr, 100, 0, 0);
          }),
      Row("BiSendDataFile", On::Receipt, [](A& a, int h) { return a.BiSendDataFile(h, EmptyDataFile().c_str()); })
          .NullAfterEntryLine([](A& a, int h) { return a.BiSendDataFile(h, nullptr); })
          .BusyOnly()
          .Unlocked(),
      Row("BiDirectSendRead", On::Receipt,
          [](A& a, int h) {
            // SetUp defines CMD on the three main handles. The bare printer has no such command,
            // yet it must answer KRV_ERR_NOT_SUPPORT, so the capability is tested before the name
            // is looked up.
            length32 = 0;
            return a.BiDirectSendRead(h, "CMD", "Other", &length32, nullptr, 100, 0);
          })
          .Null([](A& a, int h) { return a.BiDirectSendRead(h, "CMD", "Other", nullptr, buffer.data(), 100, 0); })
          .Null([](A& a, int h) {
            length32 = 1;
            return a.BiDirectSendRead(h, "CMD", "Other", &length32, nullptr, 100, 0);
          })
          .Range([](A& a, int h) {
            // A null name or read type counts as a bad argument and not as a null pointer: the
            // call is traced and gives KRV_ERR_PARAM, even for a handle that is not open.
            length32 = 0;
            return a.BiDirectSendRead(h, nullptr, "Other", &length32, nullptr, 100, 0);
          })
          .Range([](A& a, int h) {
            length32 = 0;
            return a.BiDirectSendRead(h, "CMD", nullptr, &length32, nullptr, 100, 0);
          }),
      Row("BiSetMonInterval", On::Receipt, [](A& a, int h) { return a.BiSetMonInterval(h, 0, 1); })
          .Range([](A& a, int h) { return a.BiSetMonInterval(h, 1, 0); })
          .BusyOnly()
          .Unlocked(),
      Row("BiSetMonEtherInterval", On::Receipt, [](A& a, int h) { return a.BiSetMonEtherInterval(h, 1); })
          .Range([](A& a, int h) { return a.BiSetMonEtherInterval(h, 0); })
          .BusyOnly(),
      Row("BiSetReadWaitTimeOut", On::Receipt, [](A& a, int h) { return a.BiSetReadWaitTimeOut(h, 1); }).Fixed(KRV_SUCCESS),
      Row("BiSetDefaultEchoTime", On::Receipt, [](A& a, int) { return a.BiSetDefaultEchoTime(1, 1); })
          .Range([](A& a, int) { return a.BiSetDefaultEchoTime(0, 1); })
          .Range([](A& a, int) { return a.BiSetDefaultEchoTime(1, 0); })
          .Fixed(KRV_SUCCESS),
      Row("BiSetEtherEchoTime", On::Receipt, [](A& a, int h) { return a.BiSetEtherEchoTime(h, 1, 1); })
          .Range([](A& a, int h) { return a.BiSetEtherEchoTime(h, 0, 1); })
          .Range([](A& a, int h) { return a.BiSetEtherEchoTime(h, 1, 0); })
          .BusyOnly(),
      Row("BiGetInkInformation", On::Checks, [](A& a, int h) { return a.BiGetInkInformation(h, &info); })
          .Null([](A& a, int h) { return a.BiGetInkInformation(h, nullptr); }),
      Row("BiGetInkCartridgeStatus", On::Checks, [](A& a, int h) { return a.BiGetInkCartridgeStatus(h, &cartridge); })
          .Null([](A& a, int h) { return a.BiGetInkCartridgeStatus(h, nullptr); }),
      Row("BiGetInkCartrigeStatus", On::Checks, [](A& a, int h) { return a.BiGetInkCartrigeStatus(h, &cartridge); })
          .Null([](A& a, int h) { return a.BiGetInkCartrigeStatus(h, nullptr); }),
      Row("BiEjectSheet", On::Presenter, [](A& a, int h) { return a.BiEjectSheet(h); }),
      Row("BiRetractSheet", On::Presenter, [](A& a, int h) { return a.BiRetractSheet(h); }),
      Row("BiSetPresenterTimeOut", On::Presenter, [](A& a, int h) { return a.BiSetPresenterTimeOut(h, 1, 0); })
          .Range([](A& a, int h) { return a.BiSetPresenterTimeOut(h, 1, 2); }),
      Row("BiPreparePaperChange", On::Presenter, [](A& a, int h) { return a.BiPreparePaperChange(h); }),
      Row("BiAutoPowerOffTime", On::Presenter, [](A& a, int h) { return a.BiAutoPowerOffTime(h, 0, &minutes); })
          .Null([](A& a, int h) { return a.BiAutoPowerOffTime(h, 0, nullptr); })
          .Range([](A& a, int h) { return a.BiAutoPowerOffTime(h, 2, &minutes); })
          .Range([](A& a, int h) {
            // Set just before the call, because the good call hands the same variable to the
            // export.
            minutes = 61;
            return a.BiAutoPowerOffTime(h, 1, &minutes);
          })
          .BusyOnly(),
      Row("BiPowerOff", On::Presenter, [](A& a, int h) { return a.BiPowerOff(h); }).BusyOnly(),
      Row("BiStampImprint", On::Checks, [](A& a, int h) { return a.BiStampImprint(h); }),
  };
}

// Sets up every kind of handle the table needs: three printers that support their rows, one whose
// model has none of the exports, and the number of a handle already closed. The tests then run the
// same rows under different conditions.
class EveryExport : public DeviceOperations {
public:
  void SetUp() override {
    DeviceOperations::SetUp();
    // A model of the test's own that has none of these exports.
    WriteModelDocument(documents_.Path(), "RP-Q301");
    // The variable has to be set before LoadAndOpen and stay set while the library is in use, so
    // it is held in a member and dropped last.
    served_ = std::make_unique<ScopedEnv>("KRTAPIDATA_DIR", documents_.Path());
    AddPrinters();
    AddPrinter("Bare", "RP-Q301", "USB006");
    AddPrinter("Spare", "RP-Q300", "USB007");
    LoadAndOpen();
    bare_ = OpenQueue("Bare");
    const int spare = OpenQueue("Spare");
    // Only the number is kept. None of the tests on this fixture opens another printer afterwards,
    // so it stays the number of a closed handle.
    EXPECT_EQ(api_->BiCloseMonPrinter(spare), KRV_SUCCESS);
    closed_ = spare;
    // The data file rows: an empty file to load, and a command on every printer to send.
    EmptyDataFile() = files_.Path() + "/empty.txt";
    std::ofstream(EmptyDataFile()) << "# nothing\n";
    const std::string commands = files_.Path() + "/commands.txt";
    std::ofstream(commands) << "CMD=1B 76\n";
    // Commands belong to the handle they were loaded on, so each of the three needs its own load.
    for (int h : {receipt_, presenter_, checks_}) EXPECT_EQ(api_->BiSendDataFile(h, commands.c_str()), KRV_SUCCESS);
  }
  void TearDown() override {
    // bare_ is still 0 when set-up ended before the printer was opened.
    if (api_ && bare_ > 0) api_->BiCloseMonPrinter(bare_);
    DeviceOperations::TearDown();
    // Only after the base class is done, so the library does not see the variable change before
    // that.
    served_.reset();
  }
  int HandleOf(On printer) const {
    return printer == On::Receipt ? receipt_ : printer == On::Presenter ? presenter_ : checks_;
  }
  static const std::string& PortOfPrinter(On printer) {
    return printer == On::Receipt ? kReceiptPort : printer == On::Presenter ? kPresenterPort : kChecksPort;
  }
  // Runs `during` while each printer's handle is held by a call on another thread: a lock that
  // waits for another client (inside = true), or a reset that waits for the printer.
  void WhileEveryHandleIsBusy(bool reset, const std::function<void()>& during) {
    // With reset true the holders sit inside BiResetPrinter, otherwise inside BiLockPrinter.
    // Either way this function goes on only once each holder has been seen at work, so `during`
    // cannot run too early.
    std::vector<std::thread> holders;
    for (On p : {On::Receipt, On::Presenter, On::Checks}) {
      const std::u16string at = PipeAddress(PortOfPrinter(p));
      const int h = HandleOf(p);
      if (reset) {
        // After the reset the printer reports state 4 and nothing more, so BiResetPrinter keeps
        // waiting until state 1 is injected below. The loop after the thread starts waits until
        // the simulator has counted the reset.
        ASSERT_EQ(sim_->SetResetSequence(at, {{0x40002, pmsim::U32(4), 0, true}}), 0u);
        holders.emplace_back([this, h] { EXPECT_EQ(api_->BiResetPrinter(h), KRV_SUCCESS); });
        while (sim_->Port(at).resets == 0) platform::SleepMs(2);
      } else {
        // The other client must have the lock before the thread starts, or BiLockPrinter would
        // succeed at once and hold nothing up.
        ASSERT_EQ(sim_->ForeignLock(at, true), 0u);
        // The handle is captured by value, since h goes out of scope while the thread is still
        // running. The loop below then tries a harmless call until it gives KRV_ERR_EXEC_FUNCTION,
        // the sign that the thread is inside the handle.
        holders.emplace_back([this, h] {
          EXPECT_EQ(api_->BiLockPrinter(h, 30000), KRV_SUCCESS);
          // The lock is granted once the other client lets go, so it has to be given back or the
          // port would stay locked.
          EXPECT_EQ(api_->BiUnlockPrinter(h), KRV_SUCCESS);
        });
        while (api_->BiSetMonInterval(h, 1, 1) != KRV_ERR_EXEC_FUNCTION) platform::SleepMs(2);
      }
    }
    // All three handles are held by now.
    during();
    for (On p : {On::Receipt, On::Presenter, On::Checks}) {
      const std::u16string at = PipeAddress(PortOfPrinter(p));
      if (reset) {
        sim_->Inject(at, pmsim::DeviceEvent{0x40002, pmsim::U32(1), 0, true}); // the printer is back
      } else {
        sim_->ForeignLock(at, false);
      }
    }
    // Joined only after every port has been released; before that, the holders would still be
    // waiting. They use this object, so they must end before the function returns.
    for (auto& t : holders) t.join();
  }

  ScratchFolder documents_;
  ScratchFolder files_;
  std::unique_ptr<ScopedEnv> served_;
  int bare_ = 0;
  int closed_ = 0;
};

// The caller names the result the situation normally gives and the row has the last word, which
// lets a row with a fixed result keep it.
int Expected(const ExportRow& row, int looked) { return row.OnOpenHandle(looked); }

TEST_F(EveryExport, NullPointersOutOfRangeArgumentsAndHandlesThatAreNotOpen) {
  for (const ExportRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    const int h = HandleOf(row.printer);
    for (const Call& null : row.nulls) {
      // A new capture for each call, so the lines counted belong to that call alone.
      TraceCapture trace;
      EXPECT_EQ(null(*api_, h), row.nullResult);
      // Two lines are the entry and the exit of the call.
      if (row.nullTraced) {
        EXPECT_EQ(trace.CallLines(), 2u);
      } else {
        EXPECT_TRUE(trace.Lines().empty()) << "nothing traced";
      }
    }
    for (const Call& range : row.ranges) {
      TraceCapture trace;
      // 99 is not an open handle, so KRV_ERR_PARAM instead of KRV_ERR_HANDLE shows that the
      // arguments are checked before the handle is looked up.
      EXPECT_EQ(range(*api_, 99), KRV_ERR_PARAM) << "even for a handle that is not open";
      EXPECT_EQ(trace.CallLines(), 2u);
    }
    // The arguments are good here, so the handle is the only thing wrong.
    EXPECT_EQ(row.call(*api_, 99), Expected(row, KRV_ERR_HANDLE)) << "unknown handle";
    EXPECT_EQ(row.call(*api_, closed_), Expected(row, KRV_ERR_HANDLE)) << "closed handle";
  }
}

TEST_F(EveryExport, AnotherThreadInsideTheHandle) {
  WhileEveryHandleIsBusy(false, [&] {
    for (const ExportRow& row : Rows()) {
      SCOPED_TRACE(row.name);
      // The call comes from the main thread while the holder is inside the same handle. It has to
      // return at once with an error and not queue up, as the holder is released only after all
      // rows have run.
      EXPECT_EQ(row.call(*api_, HandleOf(row.printer)), Expected(row, KRV_ERR_EXEC_FUNCTION));
    }
  });
}

TEST_F(EveryExport, AResetInProgress) {
  WhileEveryHandleIsBusy(true, [&] {
    for (const ExportRow& row : Rows()) {
      SCOPED_TRACE(row.name);
      // Some exports tell a reset from any other call in progress and report it as such; for the
      // others the handle is simply busy.
      EXPECT_EQ(row.call(*api_, HandleOf(row.printer)), Expected(row, row.reportsReset ? KRV_ERR_RESET : KRV_ERR_EXEC_FUNCTION));
    }
  });
}

TEST_F(EveryExport, AModelWithoutTheCapabilityAndAPortLockedByAnotherClient) {
  for (const ExportRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Comes before the port is locked, so a missing capability is the only obstacle.
    EXPECT_EQ(row.call(*api_, bare_), Expected(row, KRV_ERR_NOT_SUPPORT)) << "model without it";
    const std::u16string at = PipeAddress(PortOfPrinter(row.printer));
    // Locked and released for each row, so the next row starts from a free port.
    ASSERT_EQ(sim_->ForeignLock(at, true), 0u);
    // Some rows arrange a fault of their own. BiForceResetPrinter is not stopped by the lock, so
    // its request to the port is made to fail: KRV_ERR_ACCESS then proves that the call got past
    // the lock.
    if (row.whileForeign) row.whileForeign(*sim_);
    EXPECT_EQ(row.call(*api_, HandleOf(row.printer)), Expected(row, row.locked ? KRV_ERR_LOCKED : row.unlockedResult))
        << "port locked by another client";
    ASSERT_EQ(sim_->ForeignLock(at, false), 0u);
    // Drops a fault that the row did not use up, before it can hit the next one.
    sim_->ClearFaults();
  }
}

// ---- Capability names shared by twins ---------------------------------------------------------

class TwinCapabilities : public DeviceOperations {
public:
  // The documents differ only in the exports they list; the block added at the end is the same for
  // both models.
  void Serve(const std::string& model, const std::string& exports) {
    WriteModelDocument(documents_.Path(), model, exports + "<GS_I><param n=\"34\">1</param></GS_I>");
  }
  ScratchFolder documents_;
};

// The first model lists one name of each pair and the second lists the other. The same three
// exports are called on both: they work where only the partner's name is listed and are refused
// where only their own is, so the lookup uses the partner's name and nothing else.
TEST_F(TwinCapabilities, EachTwinAsksItsPartnersName) {
  Serve("RP-Q302", "<BiDirectIOEx>1</BiDirectIOEx><BiResetPrinter>1</BiResetPrinter>"
                   "<BiGetInkCartridgeStatus>1</BiGetInkCartridgeStatus>");
  Serve("RP-Q303", "<BiDirectIO>1</BiDirectIO><BiForceResetPrinter>1</BiForceResetPrinter>"
                   "<BiGetInkCartrigeStatus>1</BiGetInkCartrigeStatus>");
  // Set after both documents are written and before the library is loaded.
  ScopedEnv served("KRTAPIDATA_DIR", documents_.Path());
  AddPrinter("Partners", "RP-Q302", "USB008");
  AddPrinter("Twins", "RP-Q303", "USB009");
  Load();
  const int partners = OpenQueue("Partners");
  const int twins = OpenQueue("Twins");
  std::uint8_t length = 0;
  InkCartridgeRecord record{};
  EXPECT_EQ(api_->BiDirectIO(partners, 0, nullptr, &length, nullptr, 100, 0), KRV_SUCCESS);
  EXPECT_EQ(api_->BiGetInkCartrigeStatus(partners, &record), KRV_SUCCESS);
  // Makes the reset fail at the port, so it is not carried out, and the error still tells that the
  // capability test was passed.
  sim_->FailNextCode(PMSIM_EP_IOCTL, 0x40060004, 0x80000001);
  EXPECT_EQ(api_->BiForceResetPrinter(partners), KRV_ERR_ACCESS) << "past the capability, at the port manager";
  EXPECT_EQ(api_->BiDirectIO(twins, 0, nullptr, &length, nullptr, 100, 0), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiGetInkCartrigeStatus(twins, &record), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiForceResetPrinter(twins), KRV_ERR_NOT_SUPPORT);
  // These two handles were opened by the test itself and not through the fixture, so the test
  // closes them.
  EXPECT_EQ(api_->BiCloseMonPrinter(partners), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(twins), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
