// One table over all 108 exports, through the built library: what a null pointer, an
// out-of-range argument, an unknown handle, a closed handle, another thread inside the handle
// (after a reset has returned), a reset in progress, a model without the capability, a port
// locked by another client (on such a model too), and a check read or a scan pending give.
// Then the capability names twins share.
#include "control_fixture.h"
#include "idle_targets.h"
#include "support/ExportTable.h"
#include "support/ModelDocument.h"
#include "support/TestWindows.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace krv::test {
namespace {

using Call = ExportCallFn;

// The printer a row is called on. The rows say which one their export works on; the test of
// pending reads calls them all on the checks printer and expects KRV_ERR_NOT_SUPPORT of a row made
// for another, unless the row sets a result of its own.
enum class On { Receipt, Presenter, Checks };

using ExportRow = krv::test::ExportRow<On>;
using A = ApiLibrary;

// Bits of a row's waits, tested with &, as a row can wait for both kinds of read. The same two
// values also tell StartPendingRead which read to start.
constexpr unsigned kCheck = ExportRow::kWaitsForCheck;
constexpr unsigned kScan = ExportRow::kWaitsForScan;

const Bytes kAsk = {0x1B, 0x76};

// Where the data file of the BiSendDataFile row is: one that defines nothing, so it loads again
// and again.
std::string& EmptyDataFile() {
  // A function's static, so that the row's lambda reads the path when it is called and not when
  // the table is built. SetUp writes it anew for each test, before any row runs.
  static std::string path;
  return path;
}
// The window the window forms register.
void*& Window() {
  // Filled by SetUp from the test's own windows and read when a row is called, like the data
  // file's path. It is null until then, and null is a refused argument for several of the window
  // forms.
  static void* window = nullptr;
  return window;
}

using namespace idle;

// The variables the rows pass: each thread has its own, as the rows of the busy waits run side
// by side.
struct Variables {
  // Lengths and counts here are in and out: an export may write a smaller one back. A row whose
  // call depends on one sets it right before the call, so it does not matter what an earlier row
  // on the same thread left in it.
  std::uint8_t b0, b1, b2, b3, byte, length8, size, minutes, size8;
  std::int8_t s1;
  std::uint16_t word, word2, count16, ids[8];
  // Rows that offer a count or size have to stay within the arrays below: the image list passes 8
  // for ids, which has 8 elements, and the image reads pass 64 for the buffer of 81 bytes.
  std::uint32_t value, length32, size32, capacity;
  std::array<std::uint8_t, 81> buffer; // a caller saying 81 has 81 bytes: the entry line shows them
  std::array<std::uint8_t, 5> offline;
  std::array<char, 260> name;
  InkInformationRecord info;
  InkCartridgeRecord cartridge;
};
Variables& V() {
  // A thread that calls this first gets a zeroed set of its own, which ends with the thread.
  // Registrations that have to outlast a call are therefore made from the test's thread, and the
  // name SetUp writes is seen on that thread alone.
  static thread_local Variables v{};
  return v;
}

// These three tie a row to its printer. Everything else about the row comes from the calls chained
// after it; a row without any is expected to take the port's lock, to wait for pending reads and
// to report a reset.
ExportRow Receipt(const char* name, Call call) { return Row(name, On::Receipt, std::move(call)); }
ExportRow Presenter(const char* name, Call call) { return Row(name, On::Presenter, std::move(call)); }
ExportRow Checks(const char* name, Call call) { return Row(name, On::Checks, std::move(call)); }

// ---- Opening and closing, status, notifications ------------------------------------------------

std::vector<ExportRow> PrinterRows() {
  // Makes a row's undo out of one of the cancel exports, given as a member pointer. The
  // expectation sits inside, so a cancel that fails is reported under the row that needed it.
  auto cancel = [](auto cancelExport) {
    return [cancelExport](A& a, int h) { EXPECT_EQ((a.*cancelExport)(h), KRV_SUCCESS); };
  };
  // A registration answers at once and leaves its notification registered, for its cancel.
  auto registration = [](ExportRow row, std::function<void(A&, int)> undo) {
    // The three arguments of Unlocked are the result while another client holds the port, a step
    // to prepare the simulator for it (none here), and the undo. The undo runs after a call that
    // succeeded, so the notification is gone before the next row registers one of the same group.
    return row.NoWait().BusyOnly().Unlocked(KRV_SUCCESS, {}, std::move(undo));
  };
  // For exports that give KRV_SUCCESS even while another client has the port locked, and that
  // leave nothing to take back. During a reset they answer as for any busy handle, with -310.
  auto cached = [](ExportRow row) { return row.NoWait().BusyOnly().Unlocked(); };
  return {
      // Another printer opens, whatever this one's handle is doing.
      Receipt("BiOpenMonPrinter",
              [](A& a, int) {
                // The opened handle is closed within the row, so running the row again and again
                // leaves nothing open. A refused open is handed on as it is; otherwise the result
                // is that of the close. The handle passed in is not used, which is why the row has
                // one fixed result in all situations.
                const int opened = a.BiOpenMonPrinter(KRV_TYPE_PRINTER, "Spare");
                return opened > 0 ? a.BiCloseMonPrinter(opened) : opened;
              })
          .Fixed(KRV_SUCCESS),
      Receipt("BiCloseMonPrinter", [](A& a, int h) { return a.BiCloseMonPrinter(h); }).Closes(),
      Checks("BiLockPrinter",
             [](A& a, int h) {
               // The lock is given back at once, since a row has to leave the port as it found it:
               // the tests end by checking that the lock depth is 0 on the ports in use. Time-out
               // 0 keeps it from waiting for another client.
               const int locked = a.BiLockPrinter(h, 0);
               if (locked == KRV_SUCCESS) {
                 EXPECT_EQ(a.BiUnlockPrinter(h), KRV_SUCCESS);
               }
               return locked;
             })
          .CapabilityBeforeLock(),
      // It gives back the lock it takes first; where the lock is refused by the port there is
      // nothing to give back.
      Checks("BiUnlockPrinter",
             [](A& a, int h) {
               // Only KRV_ERR_LOCKED ends the row early. After any other refusal, such as an
               // unknown handle or a model without the capability, the unlock is still called, so
               // that the result compared is its own and not that of the lock.
               const int locked = a.BiLockPrinter(h, 0);
               return locked == KRV_ERR_LOCKED ? locked : a.BiUnlockPrinter(h);
             })
          .CapabilityBeforeLock(),
      cached(Checks("BiGetStatus", [](A& a, int h) { return a.BiGetStatus(h, &V().value); })
                 .Null([](A& a, int h) { return a.BiGetStatus(h, nullptr); })),
      cached(Checks("BiGetExtendStatus", [](A& a, int h) { return a.BiGetExtendStatus(h, &V().word); })
                 .Null([](A& a, int h) { return a.BiGetExtendStatus(h, nullptr); })),
      cached(Checks("BiGetOfflineCode", [](A& a, int h) { return a.BiGetOfflineCode(h, V().offline.data()); })
                 .Null([](A& a, int h) { return a.BiGetOfflineCode(h, nullptr); })),
      cached(Checks("BiGetInkStatus", [](A& a, int h) { return a.BiGetInkStatus(h, &V().word); })
                 .Null([](A& a, int h) { return a.BiGetInkStatus(h, nullptr); })),
      cached(Presenter("BiGetBatteryStatus", [](A& a, int h) { return a.BiGetBatteryStatus(h, &V().b0, &V().b1); })
                 .Null([](A& a, int h) { return a.BiGetBatteryStatus(h, nullptr, &V().b1); })
                 .Null([](A& a, int h) { return a.BiGetBatteryStatus(h, &V().b0, nullptr); })),
      Checks("BiGetRealStatus", [](A& a, int h) { return a.BiGetRealStatus(h, &V().value); })
          .Null([](A& a, int h) { return a.BiGetRealStatus(h, nullptr); }),
      registration(Checks("BiSetStatusBackFunction", [](A& a, int h) { return a.BiSetStatusBackFunction(h, OnStatus); })
                       .Null([](A& a, int h) { return a.BiSetStatusBackFunction(h, nullptr); }),
                   cancel(&A::BiCancelStatusBack)),
      registration(Checks("BiSetStatusBackFunctionEx", [](A& a, int h) { return a.BiSetStatusBackFunctionEx(h, OnStatusEx); })
                       .Null([](A& a, int h) { return a.BiSetStatusBackFunctionEx(h, nullptr); }),
                   cancel(&A::BiCancelStatusBack)),
      registration(Checks("BiSetStatusBackWnd", [](A& a, int h) { return a.BiSetStatusBackWnd(h, Window(), &V().value); })
                       .Null([](A& a, int h) { return a.BiSetStatusBackWnd(h, Window(), nullptr); })
                       .Range([](A& a, int h) { return a.BiSetStatusBackWnd(h, nullptr, &V().value); }),
                   cancel(&A::BiCancelStatusBack)),
      cached(Checks("BiCancelStatusBack", [](A& a, int h) { return a.BiCancelStatusBack(h); })),
      registration(Checks("BiSetInkStatusBackFunction", [](A& a, int h) { return a.BiSetInkStatusBackFunction(h, OnInk); })
                       .Null([](A& a, int h) { return a.BiSetInkStatusBackFunction(h, nullptr); }),
                   cancel(&A::BiCancelInkStatusBack)),
      registration(Checks("BiSetInkStatusBackFunctionEx", [](A& a, int h) { return a.BiSetInkStatusBackFunctionEx(h, OnInkEx); })
                       .Null([](A& a, int h) { return a.BiSetInkStatusBackFunctionEx(h, nullptr); }),
                   cancel(&A::BiCancelInkStatusBack)),
      registration(Checks("BiSetInkStatusBackWnd", [](A& a, int h) { return a.BiSetInkStatusBackWnd(h, Window(), &V().word); })
                       .Null([](A& a, int h) { return a.BiSetInkStatusBackWnd(h, Window(), nullptr); })
                       .Range([](A& a, int h) { return a.BiSetInkStatusBackWnd(h, nullptr, &V().word); }),
                   cancel(&A::BiCancelInkStatusBack)),
      cached(Checks("BiCancelInkStatusBack", [](A& a, int h) { return a.BiCancelInkStatusBack(h); })),
      registration(
          Presenter("BiSetPresenterEventBackFunction", [](A& a, int h) { return a.BiSetPresenterEventBackFunction(h, OnPresenter); })
              .Null([](A& a, int h) { return a.BiSetPresenterEventBackFunction(h, nullptr); }),
          cancel(&A::BiCancelPresenterEventBack)),
      registration(Presenter("BiSetPresenterEventBackFunctionEx",
                             [](A& a, int h) { return a.BiSetPresenterEventBackFunctionEx(h, OnPresenterEx); })
                       .Null([](A& a, int h) { return a.BiSetPresenterEventBackFunctionEx(h, nullptr); }),
                   cancel(&A::BiCancelPresenterEventBack)),
      // A null window is accepted here.
      registration(Presenter("BiSetPresenterEventBackWnd", [](A& a, int h) { return a.BiSetPresenterEventBackWnd(h, nullptr, &V().byte); })
                       .Null([](A& a, int h) { return a.BiSetPresenterEventBackWnd(h, Window(), nullptr); }),
                   cancel(&A::BiCancelPresenterEventBack)),
      cached(Presenter("BiCancelPresenterEventBack", [](A& a, int h) { return a.BiCancelPresenterEventBack(h); })),
      registration(
          Presenter("BiSetBatteryStatusBackFunctionEx", [](A& a, int h) { return a.BiSetBatteryStatusBackFunctionEx(h, OnBatteryEx); })
              .Null([](A& a, int h) { return a.BiSetBatteryStatusBackFunctionEx(h, nullptr); }),
          cancel(&A::BiCancelBatteryStatusBack)),
      registration(Presenter("BiSetBatteryStatusBackWndEx",
                             [](A& a, int h) {
                               return a.BiSetBatteryStatusBackWndEx(h, Window(), &V().b0, &V().b1, V().name.data());
                             })
                       .Null([](A& a, int h) { return a.BiSetBatteryStatusBackWndEx(h, Window(), nullptr, &V().b1, V().name.data()); })
                       .Null([](A& a, int h) { return a.BiSetBatteryStatusBackWndEx(h, Window(), &V().b0, nullptr, V().name.data()); })
                       .Null([](A& a, int h) { return a.BiSetBatteryStatusBackWndEx(h, Window(), &V().b0, &V().b1, nullptr); })
                       .Range([](A& a, int h) { return a.BiSetBatteryStatusBackWndEx(h, nullptr, &V().b0, &V().b1, V().name.data()); }),
                   cancel(&A::BiCancelBatteryStatusBack)),
      cached(Presenter("BiCancelBatteryStatusBack", [](A& a, int h) { return a.BiCancelBatteryStatusBack(h); })),
  };
}

// ---- Device operations ---------------------------------------------------------------------------

std::vector<ExportRow> DeviceRows() {
  // The forced reset goes ahead although another client has the port locked, so its row arms a
  // fault for that moment: KRV_ERR_ACCESS then shows that the call got past the lock to the port
  // manager, without a reset being carried out. The call given with each row is one its printer
  // accepts, and the variants after it change one argument at a time.
  return {
      Checks("BiResetPrinter", [](A& a, int h) { return a.BiResetPrinter(h); }).EndsPendingReads(),
      Checks("BiForceResetPrinter", [](A& a, int h) { return a.BiForceResetPrinter(h); })
          .EndsPendingReads()
          .Unlocked(KRV_ERR_ACCESS, [](pmsim::Control& s) { s.FailNextCode(PMSIM_EP_IOCTL, 0x40060004, 0x80000001); }),
      Checks("BiCancelError", [](A& a, int h) { return a.BiCancelError(h); }),
      Checks("BiGetType", [](A& a, int h) { return a.BiGetType(h, &V().b0, &V().b1, &V().b2, &V().b3); })
          .Null([](A& a, int h) { return a.BiGetType(h, nullptr, &V().b1, &V().b2, &V().b3); })
          .Null([](A& a, int h) { return a.BiGetType(h, &V().b0, &V().b1, &V().b2, nullptr); }),
      Checks("BiGetCounter", [](A& a, int h) { return a.BiGetCounter(h, 20, &V().value); })
          .Null([](A& a, int h) { return a.BiGetCounter(h, 20, nullptr); }),
      Checks("BiResetCounter", [](A& a, int h) { return a.BiResetCounter(h, 20); }),
      Checks("BiOpenDrawer", [](A& a, int h) { return a.BiOpenDrawer(h, 1, 1); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 0, 1); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 3, 1); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 1, 0); })
          .Range([](A& a, int h) { return a.BiOpenDrawer(h, 2, 9); }),
      Checks("BiCheckPrint", [](A& a, int h) { return a.BiCheckPrint(h, &V().byte); })
          .Null([](A& a, int h) { return a.BiCheckPrint(h, nullptr); }, KRV_ERR_HANDLE)
          .Fixed(KRV_ERR_NOT_SUPPORT),
      Checks("BiGetPrnCapability",
             [](A& a, int h) {
               // 80 is accepted, while 0 and 81 are refused below. It is set on each call because
               // the export may write the size back.
               V().size = 80;
               return a.BiGetPrnCapability(h, 2, &V().size, V().buffer.data());
             })
          .Null([](A& a, int h) { return a.BiGetPrnCapability(h, 2, nullptr, V().buffer.data()); })
          .Null([](A& a, int h) {
            // A valid size, so that the null buffer is the one thing wrong with this call.
            V().size = 80;
            return a.BiGetPrnCapability(h, 2, &V().size, nullptr);
          })
          .Range([](A& a, int h) {
            V().size = 0;
            return a.BiGetPrnCapability(h, 2, &V().size, V().buffer.data());
          })
          .Range([](A& a, int h) {
            V().size = 81;
            return a.BiGetPrnCapability(h, 2, &V().size, V().buffer.data());
          }),
      Checks("BiDirectIO",
             [](A& a, int h) {
               // Read length 0 makes the null buffer acceptable and the exchange a plain send, so
               // the row needs no scripted reply and does not use up its 100 ms.
               V().length8 = 0;
               return a.BiDirectIO(h, 2, kAsk.data(), &V().length8, nullptr, 100, 0);
             })
          .Null([](A& a, int h) { return a.BiDirectIO(h, 2, kAsk.data(), nullptr, V().buffer.data(), 100, 0); })
          .Null([](A& a, int h) {
            V().length8 = 0;
            return a.BiDirectIO(h, 2, nullptr, &V().length8, V().buffer.data(), 100, 0);
          })
          .Null([](A& a, int h) {
            // A single byte wanted is enough to make the null buffer an error; with 0, as in the
            // row's own call, the same null passes.
            V().length8 = 1;
            return a.BiDirectIO(h, 2, kAsk.data(), &V().length8, nullptr, 100, 0);
          }),
      Checks("BiDirectIOEx",
             [](A& a, int h) {
               V().length32 = 0;
               return a.BiDirectIOEx(h, 2, kAsk.data(), &V().length32, nullptr, 100, 0, 0);
             })
          .Null([](A& a, int h) { return a.BiDirectIOEx(h, 2, kAsk.data(), nullptr, V().buffer.data(), 100, 0, 0); })
          .Null([](A& a, int h) {
            V().length32 = 0;
            return a.BiDirectIOEx(h, 2, nullptr, &V().length32, V().buffer.data(), 100, 0, 0);
          })
          .Null([](A& a, int h) {
            V().length32 = 1;
            return a.BiDirectIOEx(h, 2, kAsk.data(), &V().length32, nullptr, 100, 0, 0);
          }),
      Checks("BiSendDataFile", [](A& a, int h) { return a.BiSendDataFile(h, EmptyDataFile().c_str()); })
          .NullAfterEntryLine([](A& a, int h) { return a.BiSendDataFile(h, nullptr); })
          .NoWait()
          .BusyOnly()
          .Unlocked(),
      Checks("BiDirectSendRead",
             [](A& a, int h) {
               // CMD was loaded by SetUp on the receipt, presenter and checks handles. "Other"
               // with length 0 sends it without waiting for a reply.
               V().length32 = 0;
               return a.BiDirectSendRead(h, "CMD", "Other", &V().length32, nullptr, 100, 0);
             })
          .Null([](A& a, int h) { return a.BiDirectSendRead(h, "CMD", "Other", nullptr, V().buffer.data(), 100, 0); })
          .Null([](A& a, int h) {
            V().length32 = 1;
            return a.BiDirectSendRead(h, "CMD", "Other", &V().length32, nullptr, 100, 0);
          })
          .Range([](A& a, int h) {
            // A null command or type name stands under Range and not under Null: it is refused
            // with KRV_ERR_PARAM, with its entry and exit traced, and even for a handle that is
            // not open. A null length or buffer is refused without a trace line.
            V().length32 = 0;
            return a.BiDirectSendRead(h, nullptr, "Other", &V().length32, nullptr, 100, 0);
          })
          .Range([](A& a, int h) {
            V().length32 = 0;
            return a.BiDirectSendRead(h, "CMD", nullptr, &V().length32, nullptr, 100, 0);
          }),
      Checks("BiSetMonInterval", [](A& a, int h) { return a.BiSetMonInterval(h, 0, 1); })
          .Range([](A& a, int h) { return a.BiSetMonInterval(h, 1, 0); })
          .NoWait()
          .BusyOnly()
          .Unlocked(),
      Checks("BiSetMonEtherInterval", [](A& a, int h) { return a.BiSetMonEtherInterval(h, 1); })
          .Range([](A& a, int h) { return a.BiSetMonEtherInterval(h, 0); })
          .NoWait()
          .BusyOnly(),
      Checks("BiSetReadWaitTimeOut", [](A& a, int h) { return a.BiSetReadWaitTimeOut(h, 1); }).Fixed(KRV_SUCCESS),
      Checks("BiSetDefaultEchoTime", [](A& a, int) { return a.BiSetDefaultEchoTime(1, 1); })
          .Range([](A& a, int) { return a.BiSetDefaultEchoTime(0, 1); })
          .Range([](A& a, int) { return a.BiSetDefaultEchoTime(1, 0); })
          .Fixed(KRV_SUCCESS),
      Checks("BiSetEtherEchoTime", [](A& a, int h) { return a.BiSetEtherEchoTime(h, 1, 1); })
          .Range([](A& a, int h) { return a.BiSetEtherEchoTime(h, 0, 1); })
          .Range([](A& a, int h) { return a.BiSetEtherEchoTime(h, 1, 0); })
          .NoWait()
          .BusyOnly(),
      Checks("BiGetInkInformation", [](A& a, int h) { return a.BiGetInkInformation(h, &V().info); })
          .Null([](A& a, int h) { return a.BiGetInkInformation(h, nullptr); })
          .NoWait(),
      Checks("BiGetInkCartridgeStatus", [](A& a, int h) { return a.BiGetInkCartridgeStatus(h, &V().cartridge); })
          .Null([](A& a, int h) { return a.BiGetInkCartridgeStatus(h, nullptr); })
          .NoWait(),
      Checks("BiGetInkCartrigeStatus", [](A& a, int h) { return a.BiGetInkCartrigeStatus(h, &V().cartridge); })
          .Null([](A& a, int h) { return a.BiGetInkCartrigeStatus(h, nullptr); })
          .NoWait(),
      Presenter("BiEjectSheet", [](A& a, int h) { return a.BiEjectSheet(h); }).NoWait(),
      Presenter("BiRetractSheet", [](A& a, int h) { return a.BiRetractSheet(h); }).NoWait(),
      Presenter("BiSetPresenterTimeOut", [](A& a, int h) { return a.BiSetPresenterTimeOut(h, 1, 0); })
          .Range([](A& a, int h) { return a.BiSetPresenterTimeOut(h, 1, 2); })
          .NoWait(),
      Presenter("BiPreparePaperChange", [](A& a, int h) { return a.BiPreparePaperChange(h); }).NoWait(),
      Presenter("BiAutoPowerOffTime", [](A& a, int h) { return a.BiAutoPowerOffTime(h, 0, &V().minutes); })
          .Null([](A& a, int h) { return a.BiAutoPowerOffTime(h, 0, nullptr); })
          .Range([](A& a, int h) { return a.BiAutoPowerOffTime(h, 2, &V().minutes); })
          .Range([](A& a, int h) {
            // One above the highest value accepted. The setting form (1) is needed here, as the
            // row's own call uses form 0.
            V().minutes = 61;
            return a.BiAutoPowerOffTime(h, 1, &V().minutes);
          })
          .NoWait()
          .BusyOnly(),
      Presenter("BiPowerOff", [](A& a, int h) { return a.BiPowerOff(h); }).NoWait().BusyOnly(),
      Checks("BiStampImprint", [](A& a, int h) { return a.BiStampImprint(h); }),
  };
}

// ---- The check reader --------------------------------------------------------------------------

std::vector<ExportRow> CheckReaderRows() {
  // The three forms share one slot: a registration answers -210 while a read is pending.
  auto registration = [](ExportRow row) {
    // While a read is pending the test has already registered one of the three forms, so another
    // registration finds the slot taken and gets KRV_ERR_ALREADY. With the slot free it succeeds,
    // and the undo empties it again for the next of the three rows.
    return row.NoWait(KRV_ERR_ALREADY).BusyOnly().Unlocked(
        KRV_SUCCESS, {}, [](A& a, int h) { EXPECT_EQ(a.BiMICRCancelReadBack(h), KRV_SUCCESS); });
  };
  // These exports treat the two reads differently: a pending scan makes them wait and then give up
  // with -330, whereas a pending check read is what they are there to end, so they answer at once
  // and the read is gone afterwards.
  auto cancelWait = [](ExportRow row) { return row.Waits(kScan).EndsPendingReads(kCheck); };
  return {
      registration(Checks("BiMICRSetReadBackFunction",
                          [](A& a, int h) {
                            // Set on each call because the library may write the length of a
                            // delivery into the variable. The address is kept by the registration,
                            // so it has to stay valid until the undo has cancelled it.
                            V().size8 = 80;
                            return a.BiMICRSetReadBackFunction(h, OnReadBack, &V().size8, V().buffer.data(), &V().b0, &V().b1);
                          })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackFunction(h, nullptr, &V().size8, V().buffer.data(), &V().b0, &V().b1); })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackFunction(h, OnReadBack, nullptr, V().buffer.data(), &V().b0, &V().b1); })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackFunction(h, OnReadBack, &V().size8, nullptr, &V().b0, &V().b1); })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackFunction(h, OnReadBack, &V().size8, V().buffer.data(), nullptr, &V().b1); })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackFunction(h, OnReadBack, &V().size8, V().buffer.data(), &V().b0, nullptr); })),
      registration(Checks("BiMICRSetReadBackFunctionEx",
                          [](A& a, int h) {
                            V().size8 = 80;
                            return a.BiMICRSetReadBackFunctionEx(h, OnReadBackEx, &V().size8, V().buffer.data(), &V().b0, &V().b1);
                          })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackFunctionEx(h, nullptr, &V().size8, V().buffer.data(), &V().b0, &V().b1); })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackFunctionEx(h, OnReadBackEx, &V().size8, V().buffer.data(), &V().b0, nullptr); })),
      // A null window is accepted: deliveries then only write the variables.
      registration(Checks("BiMICRSetReadBackWnd",
                          [](A& a, int h) {
                            V().size8 = 80;
                            return a.BiMICRSetReadBackWnd(h, nullptr, &V().size8, V().buffer.data(), &V().b0, &V().b1);
                          })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackWnd(h, Window(), nullptr, V().buffer.data(), &V().b0, &V().b1); })
                       .Null([](A& a, int h) { return a.BiMICRSetReadBackWnd(h, Window(), &V().size8, V().buffer.data(), &V().b0, nullptr); })),
      Checks("BiMICRSelectDataHandling", [](A& a, int h) { return a.BiMICRSelectDataHandling(h, 1, 0, 0); })
          .Range([](A& a, int h) { return a.BiMICRSelectDataHandling(h, 2, 0, 0); })
          .Range([](A& a, int h) { return a.BiMICRSelectDataHandling(h, 0, 2, 0); })
          .Range([](A& a, int h) { return a.BiMICRSelectDataHandling(h, 0, 0, 2); }),
      Checks("BiMICRReadCheck", [](A& a, int h) { return a.BiMICRReadCheck(h, 0, 255); })
          .Range([](A& a, int h) { return a.BiMICRReadCheck(h, 2, 255); })
          .Range([](A& a, int h) { return a.BiMICRReadCheck(h, 0, 16); })
          .Range([](A& a, int h) { return a.BiMICRReadCheck(h, 0, 254); }),
      cancelWait(Checks("BiMICRCancelWaitCheckInsertion", [](A& a, int h) { return a.BiMICRCancelWaitCheckInsertion(h); })),
      cancelWait(Checks("BiMICRCancelWaitChaeckInsertion", [](A& a, int h) { return a.BiMICRCancelWaitChaeckInsertion(h); })),
      Checks("BiMICRCancelReadBack", [](A& a, int h) { return a.BiMICRCancelReadBack(h); }).BusyOnly().Unlocked(),
      Checks("BiMICRRetransmissionCheckData",
             [](A& a, int h) {
               // Sets the size that the variants below rely on. They differ from this call in a
               // single null pointer each, and a null is refused before the size would matter.
               V().size8 = 80;
               return a.BiMICRRetransmissionCheckData(h, &V().size8, V().buffer.data(), &V().b0, &V().b1, 100);
             })
          .Null([](A& a, int h) { return a.BiMICRRetransmissionCheckData(h, nullptr, V().buffer.data(), &V().b0, &V().b1, 100); })
          .Null([](A& a, int h) { return a.BiMICRRetransmissionCheckData(h, &V().size8, nullptr, &V().b0, &V().b1, 100); })
          .Null([](A& a, int h) { return a.BiMICRRetransmissionCheckData(h, &V().size8, V().buffer.data(), nullptr, &V().b1, 100); })
          .Null([](A& a, int h) { return a.BiMICRRetransmissionCheckData(h, &V().size8, V().buffer.data(), &V().b0, nullptr, 100); }),
      Checks("BiMICRGetStatus", [](A& a, int h) { return a.BiMICRGetStatus(h, &V().byte); })
          .Null([](A& a, int h) { return a.BiMICRGetStatus(h, nullptr); })
          .Waits(kScan),
      Checks("BiMICREjectCheck", [](A& a, int h) { return a.BiMICREjectCheck(h); }).Waits(kScan),
      Checks("BiMICRLoadCheck", [](A& a, int h) { return a.BiMICRLoadCheck(h); }),
      Checks("BiMICRCleaning", [](A& a, int h) { return a.BiMICRCleaning(h); }),
  };
}

// ---- The scanner -------------------------------------------------------------------------------

std::vector<ExportRow> ScannerRows() {
  // The same pattern as for the check reader, with the scanner's own slot: taken while a read is
  // pending, otherwise filled by the row and emptied by its undo through the scanner's cancel.
  auto registration = [](ExportRow row) {
    return row.NoWait(KRV_ERR_ALREADY).BusyOnly().Unlocked(
        KRV_SUCCESS, {}, [](A& a, int h) { EXPECT_EQ(a.BiSCNCancelReadBack(h), KRV_SUCCESS); });
  };
  // RangeAfterLookup marks arguments that are judged after the handle: they give KRV_ERR_PARAM on
  // an open handle but KRV_ERR_HANDLE on an unknown one. Plain Range arguments are refused before
  // the handle is looked at. The image format has the first kind, the quality, areas and units the
  // second, so moving a check inside an export shows up here.
  return {
      // Settings.
      Checks("BiSCNSetImageFormat", [](A& a, int h) { return a.BiSCNSetImageFormat(h, 7); })
          .RangeAfterLookup([](A& a, int h) { return a.BiSCNSetImageFormat(h, 0); })
          .RangeAfterLookup([](A& a, int h) { return a.BiSCNSetImageFormat(h, 8); }),
      Checks("BiSCNGetImageFormat", [](A& a, int h) { return a.BiSCNGetImageFormat(h, &V().b0); })
          .Null([](A& a, int h) { return a.BiSCNGetImageFormat(h, nullptr); }),
      Checks("BiSCNSetImageQuality", [](A& a, int h) { return a.BiSCNSetImageQuality(h, 8, -3, 0, '1'); })
          .Range([](A& a, int h) { return a.BiSCNSetImageQuality(h, 2, 0, 0, '1'); })
          .Range([](A& a, int h) { return a.BiSCNSetImageQuality(h, 1, 0, 0, '3'); }),
      Checks("BiSCNGetImageQuality", [](A& a, int h) { return a.BiSCNGetImageQuality(h, &V().b0, &V().s1, &V().b2, &V().b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, nullptr, &V().s1, &V().b2, &V().b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, &V().b0, nullptr, &V().b2, &V().b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, &V().b0, &V().s1, nullptr, &V().b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, &V().b0, &V().s1, &V().b2, nullptr); }),
      Checks("BiSCNSetScanArea", [](A& a, int h) { return a.BiSCNSetScanArea(h, 0, 0, 0, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 255, 0, 0, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 0, 255, 0, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 10, 0, 10, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 0, 10, 0, 9); }),
      Checks("BiSCNGetScanArea", [](A& a, int h) { return a.BiSCNGetScanArea(h, &V().b0, &V().b1, &V().b2, &V().b3); })
          .Null([](A& a, int h) { return a.BiSCNGetScanArea(h, nullptr, &V().b1, &V().b2, &V().b3); })
          .Null([](A& a, int h) { return a.BiSCNGetScanArea(h, &V().b0, &V().b1, &V().b2, nullptr); }),
      Checks("BiSCNSetCroppingArea", [](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 0, 0, 10, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 0, 0, 0, 10, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 255, 0, 255, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 10, 0, 10, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 0, 10, 10, 10); }),
      Checks("BiSCNGetCroppingArea",
             [](A& a, int h) {
               // Room for eight entries is offered at every call, as the export may leave the
               // number it found in the variable.
               V().count16 = 8;
               return a.BiSCNGetCroppingArea(h, &V().count16, V().buffer.data());
             })
          .Null([](A& a, int h) { return a.BiSCNGetCroppingArea(h, nullptr, V().buffer.data()); })
          .Null([](A& a, int h) {
            // The count is valid here so that the refusal can be put down to the null array.
            V().count16 = 8;
            return a.BiSCNGetCroppingArea(h, &V().count16, nullptr);
          })
          .Range([](A& a, int h) {
            // A count of 0 is refused as out of range. It leaves the variable at 0, which is why
            // the other calls set theirs first.
            V().count16 = 0;
            return a.BiSCNGetCroppingArea(h, &V().count16, V().buffer.data());
          }),
      Checks("BiSCNDeleteCroppingArea", [](A& a, int h) { return a.BiSCNDeleteCroppingArea(h, 1); }),
      Checks("BiSCNSelectScanUnit", [](A& a, int h) { return a.BiSCNSelectScanUnit(h, '0'); })
          .Range([](A& a, int h) { return a.BiSCNSelectScanUnit(h, 0); })
          .Range([](A& a, int h) { return a.BiSCNSelectScanUnit(h, '2'); }),
      Checks("BiSCNSelectScanFace", [](A& a, int h) { return a.BiSCNSelectScanFace(h, 1); })
          .Range([](A& a, int h) { return a.BiSCNSelectScanFace(h, 2); })
          .Refused(KRV_ERR_NOT_SUPPORT)
          .NoWait(),
      Checks("BiSCNGetClampStatus", [](A& a, int h) { return a.BiSCNGetClampStatus(h, &V().b0); })
          .Null([](A& a, int h) { return a.BiSCNGetClampStatus(h, nullptr); }),
      Checks("BiSCNGetClumpStatus", [](A& a, int h) { return a.BiSCNGetClumpStatus(h, &V().b0); })
          .Null([](A& a, int h) { return a.BiSCNGetClumpStatus(h, nullptr); }),
      // Scanning.
      registration(Checks("BiSCNSetReadBackFunction",
                          [](A& a, int h) {
                            // 64 bytes of the 81 in the buffer. The registration keeps the
                            // addresses of the thread's variables, so the undo has to come before
                            // that thread ends.
                            V().size32 = 64;
                            return a.BiSCNSetReadBackFunction(h, OnReadBack, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2);
                          })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, nullptr, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2); })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnReadBack, nullptr, V().buffer.data(), &V().b0, &V().b1, &V().b2); })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnReadBack, &V().size32, nullptr, &V().b0, &V().b1, &V().b2); })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnReadBack, &V().size32, V().buffer.data(), nullptr, &V().b1, &V().b2); })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnReadBack, &V().size32, V().buffer.data(), &V().b0, nullptr, &V().b2); })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnReadBack, &V().size32, V().buffer.data(), &V().b0, &V().b1, nullptr); })),
      registration(Checks("BiSCNSetReadBackFunctionEx",
                          [](A& a, int h) {
                            V().size32 = 64;
                            return a.BiSCNSetReadBackFunctionEx(h, OnReadBackEx, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2);
                          })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunctionEx(h, nullptr, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2); })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackFunctionEx(h, OnReadBackEx, nullptr, V().buffer.data(), &V().b0, &V().b1, &V().b2); })),
      // The window is refused when null, as the variables are.
      registration(Checks("BiSCNSetReadBackWnd",
                          [](A& a, int h) {
                            V().size32 = 64;
                            return a.BiSCNSetReadBackWnd(h, Window(), &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2);
                          })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackWnd(h, nullptr, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2); })
                       .Null([](A& a, int h) { return a.BiSCNSetReadBackWnd(h, Window(), &V().size32, V().buffer.data(), &V().b0, &V().b1, nullptr); })),
      Checks("BiSCNCancelReadBack", [](A& a, int h) { return a.BiSCNCancelReadBack(h); }).BusyOnly(),
      Checks("BiSCNReadImage", [](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 1, 0, nullptr, '0'); })
          .Null([](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 1, 2, nullptr, '0'); })
          .Range([](A& a, int h) { return a.BiSCNReadImage(h, 1, 3, 1, 0, nullptr, '0'); })
          .Range([](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 61, 0, nullptr, '0'); })
          .Range([](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 1, 0, nullptr, '2'); }),
      Checks("BiSCNRetransmissionImage",
             [](A& a, int h) {
               V().size32 = 64;
               return a.BiSCNRetransmissionImage(h, 1, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2, 100);
             })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, nullptr, V().buffer.data(), &V().b0, &V().b1, &V().b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &V().size32, nullptr, &V().b0, &V().b1, &V().b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &V().size32, V().buffer.data(), nullptr, &V().b1, &V().b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &V().size32, V().buffer.data(), &V().b0, nullptr, &V().b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &V().size32, V().buffer.data(), &V().b0, &V().b1, nullptr, 100); })
          .Range([](A& a, int h) {
            // Size 0 with a valid image number, then below a valid size with image number 0: each
            // call has one fault, so neither check can stand in for the other.
            V().size32 = 0;
            return a.BiSCNRetransmissionImage(h, 1, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2, 100);
          })
          .Range([](A& a, int h) {
            V().size32 = 64;
            return a.BiSCNRetransmissionImage(h, 0, &V().size32, V().buffer.data(), &V().b0, &V().b1, &V().b2, 100);
          }),
      Checks("BiSCNDeleteImage", [](A& a, int h) { return a.BiSCNDeleteImage(h, 0); }),
      Checks("BiSCNGetImageList",
             [](A& a, int h) {
               // Equals the number of elements in ids; a greater count would let the export write
               // past the array.
               V().count16 = 8;
               return a.BiSCNGetImageList(h, &V().count16, V().ids);
             })
          .Null([](A& a, int h) { return a.BiSCNGetImageList(h, nullptr, V().ids); })
          .Null([](A& a, int h) {
            V().count16 = 8;
            return a.BiSCNGetImageList(h, &V().count16, nullptr);
          })
          .Range([](A& a, int h) {
            V().count16 = 0;
            return a.BiSCNGetImageList(h, &V().count16, V().ids);
          }),
      Checks("BiSCNGetImageRemainingCapacity", [](A& a, int h) { return a.BiSCNGetImageRemainingCapacity(h, &V().capacity); })
          .Null([](A& a, int h) { return a.BiSCNGetImageRemainingCapacity(h, nullptr); }),
      Checks("BiSCNPreScan", [](A& a, int h) { return a.BiSCNPreScan(h, &V().b0, &V().s1); })
          .Null([](A& a, int h) { return a.BiSCNPreScan(h, nullptr, &V().s1); })
          .Null([](A& a, int h) { return a.BiSCNPreScan(h, &V().b0, nullptr); }),
      Checks("BiSCNClampPaper", [](A& a, int h) { return a.BiSCNClampPaper(h); }),
      Checks("BiSCNClumpPaper", [](A& a, int h) { return a.BiSCNClumpPaper(h); }),
      Checks("BiSCNMICRFunction", [](A& a, int h) { return a.BiSCNMICRFunction(h, 1, &V().capacity); }).Fixed(KRV_ERR_NOT_SUPPORT),
      Checks("BiSCNMICRCancelFunction", [](A& a, int h) { return a.BiSCNMICRCancelFunction(h, 1); }).Fixed(KRV_ERR_NOT_SUPPORT),
  };
}

// ---- The extended scanner (its mode on, images kept in memory) ---------------------------------

std::vector<ExportRow> ExtendedScannerRows() {
  // No port lock, only the scan's wait, and -310 during a reset.
  auto xscan = [](ExportRow row, int answer = KRV_SUCCESS) {
    // The answer is wanted twice: as the result at once while a check read is pending, and as the
    // result while another client holds the port, which these exports do not lock. It differs from
    // success for the two rows that look for an image where there is none.
    row.answer = answer;
    return row.Waits(kScan).BusyOnly().Unlocked(answer);
  };
  return {
      // Printers are open: the mode cannot change.
      Checks("BiXSCNEnable", [](A& a, int) { return a.BiXSCNEnable(0); })
          .Range([](A& a, int) { return a.BiXSCNEnable(2); })
          .Fixed(KRV_ERR_XSCN_MODE),
      xscan(Checks("BiXSCNSetAutoSize", [](A& a, int h) { return a.BiXSCNSetAutoSize(h, 1); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNSetAutoSize(h, 2); })),
      xscan(Checks("BiXSCNGetAutoSize", [](A& a, int h) { return a.BiXSCNGetAutoSize(h, &V().b0); })
                .Null([](A& a, int h) { return a.BiXSCNGetAutoSize(h, nullptr); })),
      xscan(Checks("BiXSCNSetCutSize", [](A& a, int h) { return a.BiXSCNSetCutSize(h, 1500); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNSetCutSize(h, 1501); })),
      xscan(Checks("BiXSCNGetCutSize", [](A& a, int h) { return a.BiXSCNGetCutSize(h, &V().word); })
                .Null([](A& a, int h) { return a.BiXSCNGetCutSize(h, nullptr); })),
      xscan(Checks("BiXSCNSetRotate", [](A& a, int h) { return a.BiXSCNSetRotate(h, 1); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNSetRotate(h, 2); })),
      xscan(Checks("BiXSCNGetRotate", [](A& a, int h) { return a.BiXSCNGetRotate(h, &V().b0); })
                .Null([](A& a, int h) { return a.BiXSCNGetRotate(h, nullptr); })),
      xscan(Checks("BiXSCNSetDocumentSize", [](A& a, int h) { return a.BiXSCNSetDocumentSize(h, 1520, 680); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNSetDocumentSize(h, 99, 680); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNSetDocumentSize(h, 1520, 3001); })),
      xscan(Checks("BiXSCNGetDocumentSize", [](A& a, int h) { return a.BiXSCNGetDocumentSize(h, &V().word, &V().word2); })
                .Null([](A& a, int h) { return a.BiXSCNGetDocumentSize(h, nullptr, &V().word2); })
                .Null([](A& a, int h) { return a.BiXSCNGetDocumentSize(h, &V().word, nullptr); })),
      xscan(Checks("BiXSCNGetMaxCropAreas", [](A& a, int h) { return a.BiXSCNGetMaxCropAreas(h, &V().b0); })
                .Null([](A& a, int h) { return a.BiXSCNGetMaxCropAreas(h, nullptr); })),
      xscan(Checks("BiXSCNDefineCropArea", [](A& a, int h) { return a.BiXSCNDefineCropArea(h, 1, 0, 0, 100, 100); })),
      // Nothing was scanned to store, nothing stored to retrieve.
      xscan(Checks("BiXSCNStoreImage", [](A& a, int h) { return a.BiXSCNStoreImage(h, 1, V().name.data(), nullptr, 1); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNStoreImage(h, 0, nullptr, nullptr, 1); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNStoreImage(h, 1, V().name.data(), nullptr, 0); }),
            KRV_ERR_NO_IMAGE),
      xscan(Checks("BiXSCNRetrieveImage",
                   [](A& a, int h) {
                     // The size is valid and the name is one under which nothing is stored, so the
                     // call gets as far as the search and comes back with KRV_ERR_NO_MATCH.
                     V().size32 = 64;
                     return a.BiXSCNRetrieveImage(h, 1, "a", nullptr, &V().size32, V().buffer.data());
                   })
                .Null([](A& a, int h) { return a.BiXSCNRetrieveImage(h, 1, "a", nullptr, nullptr, V().buffer.data()); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNRetrieveImage(h, 1, "a", nullptr, &V().size32, nullptr); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNRetrieveImage(h, 0, "", nullptr, &V().size32, V().buffer.data()); }),
            KRV_ERR_NO_MATCH),
      xscan(Checks("BiXSCNClearImage", [](A& a, int h) { return a.BiXSCNClearImage(h, 0, 0, nullptr, nullptr); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNClearImage(h, 8, 1, nullptr, nullptr); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNClearImage(h, 1, 0, nullptr, nullptr); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNClearImage(h, 2, 1, nullptr, "b"); })
                .RangeAfterLookup([](A& a, int h) { return a.BiXSCNClearImage(h, 4, 1, V().name.data(), ""); })),
      xscan(Checks("BiXSCNGetRemainingImages", [](A& a, int h) { return a.BiXSCNGetRemainingImages(h, &V().b0); })
                .Null([](A& a, int h) { return a.BiXSCNGetRemainingImages(h, nullptr); })),
  };
}

std::vector<ExportRow> Rows() {
  std::vector<ExportRow> rows;
  // The families are called through function pointers, and the vector each returns lives until its
  // inner loop ends, so its rows can be moved out. The table is built anew at every call; a caller
  // that goes over it twice by index has to keep one copy.
  for (auto family : {PrinterRows, DeviceRows, CheckReaderRows, ScannerRows, ExtendedScannerRows}) {
    for (ExportRow& row : family()) rows.push_back(std::move(row));
  }
  return rows;
}

// Holds the situations the tests put the printers in. SetUp opens the printers of the three kinds,
// one whose model has none of the exports, and a handle that is closed again; the helpers then
// keep handles busy or leave a read pending while a test runs the table. The port's lock depth is
// how they tell from outside whether something is still held.
class EveryExport : public DeviceOperations {
public:
  void SetUp() override {
    DeviceOperations::SetUp();
    // A model of the test's own that has none of these exports.
    WriteModelDocument(documents_.Path(), "RP-Q301");
    // Has to be set before the library is loaded and the printers are opened, as the bare
    // printer's model is known from this folder alone.
    served_ = std::make_unique<ScopedEnv>("KRTAPIDATA_DIR", documents_.Path());
    AddPrinters();
    AddPrinter("Bare", "RP-Q301", "USB006");
    AddPrinter("Spare", "RP-Q300", "USB007");
    Load();
    // The mode can be changed only while no printer is open. Once the handles below exist the same
    // call gives KRV_ERR_XSCN_MODE, which is what its row in the table expects.
    ASSERT_EQ(api_->BiXSCNEnable(0), KRV_SUCCESS) << "before any printer is open";
    receipt_ = OpenQueue("Receipt");
    presenter_ = OpenQueue("Presenter");
    checks_ = OpenQueue("Checks");
    bare_ = OpenQueue("Bare");
    // Opened and closed just to get a number that was once a valid handle, for the closed-handle
    // checks. It is taken after the other handles have been opened, so none of them can have been
    // given the same number.
    const int spare = OpenQueue("Spare");
    EXPECT_EQ(api_->BiCloseMonPrinter(spare), KRV_SUCCESS);
    closed_ = spare;
    Window() = windows_.Child();
    V().name = {'a'};
    // The data file rows: an empty file to load, and a command on every printer to send.
    EmptyDataFile() = files_.Path() + "/empty.txt";
    // The stream is a temporary that closes the file at the end of the statement, so the content
    // is on disk before a row loads it. The single comment line defines no command, and so loading
    // it repeatedly meets no name that is already there.
    std::ofstream(EmptyDataFile()) << "# nothing\n";
    const std::string commands = files_.Path() + "/commands.txt";
    std::ofstream(commands) << "CMD=1B 76\n";
    // The bare printer gets no commands, since its model refuses the data file exports; its row
    // has to give KRV_ERR_NOT_SUPPORT without them.
    for (int h : {receipt_, presenter_, checks_}) EXPECT_EQ(api_->BiSendDataFile(h, commands.c_str()), KRV_SUCCESS);
    // The calls made by this preparation are dropped from the log, so a test starts from an empty
    // one.
    sim_->ClearCalls();
    Mark();
  }
  void TearDown() override {
    // The bare handle is this fixture's own and is closed here, before the base class takes the
    // library down. The two conditions cover a SetUp that stopped before the library was loaded or
    // the handle opened.
    if (api_ && bare_ > 0) api_->BiCloseMonPrinter(bare_);
    DeviceOperations::TearDown();
    // The variable is put back last, after the base class is done with the library that read it.
    served_.reset();
  }
  int HandleOf(On printer) const {
    // Anything that is neither receipt nor presenter counts as the checks printer, here and in
    // PortOfPrinter; a new value of On needs a branch in both.
    return printer == On::Receipt ? receipt_ : printer == On::Presenter ? presenter_ : checks_;
  }
  static const std::string& PortOfPrinter(On printer) {
    return printer == On::Receipt ? kReceiptPort : printer == On::Presenter ? kPresenterPort : kChecksPort;
  }
  // Runs `during` while each printer's handle is held by a call on another thread: a lock that
  // waits for another client (reset = false), or a reset that waits for the printer. Nothing
  // touches a handle until the port manager shows its holder's call waiting inside it; a holder
  // that does not get there fails the test, and the holders that did are let go.
  void WhileEveryHandleIsBusy(bool reset, const std::function<void()>& during) {
    std::vector<std::thread> holders;
    std::vector<std::u16string> held;
    // Carries the outcome from step to step: it goes false at the first holder that does not get
    // going, which stops the loop and keeps `during` from running. The release and the joins
    // further down happen in either case.
    bool inside = true;
    for (On p : {On::Receipt, On::Presenter, On::Checks}) {
      const std::u16string at = PipeAddress(PortOfPrinter(p));
      const int h = HandleOf(p);
      if (reset) {
        // The scripted sequence reports state 4 and then nothing more, so the reset stays inside
        // the handle until state 1 is injected at the end. The thread takes h by value, as the
        // loop's variable is gone by the time it may run.
        inside = sim_->SetResetSequence(at, {{0x40002, pmsim::U32(4), 0, true}}) == 0u;
        if (inside) holders.emplace_back([this, h] { EXPECT_EQ(api_->BiResetPrinter(h), KRV_SUCCESS); });
      } else {
        // Another client takes the port first, so the holder's lock has to wait for it, and it
        // waits inside the handle.
        inside = sim_->ForeignLock(at, true) == 0u;
        if (inside) {
          holders.emplace_back([this, h] {
            // The 30000 ms keep the thread waiting for as long as the rows take. Should it run
            // out, the lock is refused and the failure is reported from this thread. Once the
            // other client lets go, the lock succeeds and is given back at once.
            EXPECT_EQ(api_->BiLockPrinter(h, 30000), KRV_SUCCESS);
            EXPECT_EQ(api_->BiUnlockPrinter(h), KRV_SUCCESS);
          });
        }
      }
      // Noted before the wait for the holder, so that a port whose holder does not arrive is
      // released as well. Otherwise its thread would stay blocked and the join below would hang.
      if (inside) held.push_back(at);
      inside = inside && HolderWaits(at, reset);
      EXPECT_TRUE(inside) << "a holder inside the handle of " << PortOfPrinter(p);
      if (!inside) break;
      if (!reset) {
        // Proves that the handle really is taken: the valid call would succeed on a free handle.
        // It is left out for a reset, where the wait on the reset count has to be enough.
        EXPECT_EQ(api_->BiSetMonInterval(h, 1, 1), KRV_ERR_EXEC_FUNCTION) << "another thread inside";
      }
    }
    if (inside) during();
    for (const std::u16string& at : held) {
      if (reset) {
        // State 1 is what the holder's reset is waiting for. It is sent to every port noted above,
        // before any thread is joined.
        sim_->Inject(at, pmsim::DeviceEvent{0x40002, pmsim::U32(1), 0, true}); // the printer is back
      } else {
        sim_->ForeignLock(at, false);
      }
    }
    // Joined only after all ports are released, as each holder is blocked until its own is. A
    // thread left unjoined would end the whole program when the vector is destroyed.
    for (auto& t : holders) t.join();
  }
  // Whether the holder's call on `at` comes to wait in the port manager: its reset asked for, or
  // its lock waiting for the other client's. It waits there holding its handle.
  bool HolderWaits(const std::u16string& at, bool reset) const {
    // Looks every 2 ms for up to 20 s, so a slow machine costs time but not the result. The reset
    // count is just compared with 0: the test that uses reset holders makes no reset of its own
    // before them, so what is seen is the holder's.
    for (int waited = 0; waited < kHolderArrivalMs; waited += kHolderPollMs) {
      const pmsim::PortInfo port = sim_->Port(at);
      if (reset ? port.resets != 0 : port.lockWaiters != 0) return true;
      platform::SleepMs(kHolderPollMs);
    }
    return false;
  }
  static constexpr int kHolderArrivalMs = 20000;
  static constexpr int kHolderPollMs = 2;
  void ExpectEveryPortFree() {
    // The spare printer's port is not in the list, since its handle is closed before the tests
    // begin. The explicit std::string gives the list one element type.
    for (const std::string& port : {kReceiptPort, kPresenterPort, kChecksPort, std::string("USB006")}) {
      EXPECT_EQ(sim_->Port(PipeAddress(port)).lockDepth, 0u) << port;
    }
  }
  std::uint32_t ChecksLockDepth() const { return sim_->Port(PipeAddress(kChecksPort)).lockDepth; }

  // A check read (pendingRead = kCheck) or a scan (kScan) waiting on the checks printer for its
  // document, with both notifications registered.
  void StartPendingRead(unsigned pendingRead) {
    if (pendingRead == kCheck) {
      // An ASSERT here leaves this helper alone, and the caller goes on. The lock depth is
      // compared at the end because the loop over the rows uses that same value to decide whether
      // the read is still there.
      ASSERT_EQ(api_->BiMICRReadCheck(checks_, 0, 255), KRV_SUCCESS);
    } else {
      // Selected again at every start, since a row run in between selects unit '0' and the scan
      // would then not wait for a document in the fixed unit.
      ASSERT_EQ(api_->BiSCNSelectScanUnit(checks_, '1'), KRV_SUCCESS) << "the fixed unit: the scan waits for a document";
      ASSERT_EQ(api_->BiSCNReadImage(checks_, 1, 16, 0, 0, nullptr, '0'), KRV_SUCCESS);
    }
    ASSERT_EQ(ChecksLockDepth(), 1u) << "the read's lock is parked";
  }
  // Every export on the checks printer while a read is pending: those that wait for it answer
  // -320 (a check read) or -330 (a scan) after their wait, all of them side by side; those that
  // do not wait answer at once, one by one, and only those that end a read end it.
  void EveryExportWhileARead(unsigned pendingRead) {
    // The variables of the test's own thread: the registrations below keep their addresses for the
    // whole run, longer than any of the waiting threads lives. With both slots taken, the
    // registering rows of the two readers find them full and have to answer KRV_ERR_ALREADY.
    Variables& v = V();
    ASSERT_EQ(api_->BiMICRSetReadBackFunction(checks_, OnReadBack, &v.size8, v.buffer.data(), &v.b0, &v.b1), KRV_SUCCESS);
    v.size32 = 64;
    ASSERT_EQ(api_->BiSCNSetReadBackFunction(checks_, OnReadBack, &v.size32, v.buffer.data(), &v.b0, &v.b1, &v.b2),
              KRV_SUCCESS);
    StartPendingRead(pendingRead);
    const int busy = pendingRead == kCheck ? KRV_ERR_EXEC_MICR : KRV_ERR_EXEC_SCAN;
    const std::vector<ExportRow> rows = Rows();
    // All rows run on the checks printer here, also those made for the receipt or presenter
    // printer. Its model lacks those exports, so KRV_ERR_NOT_SUPPORT takes the place of the row's
    // answer; a row with a fixed result keeps it, through OnOpenHandle.
    auto atOnce = [&](const ExportRow& row) {
      return row.OnOpenHandle(row.printer == On::Checks ? row.answer : KRV_ERR_NOT_SUPPORT);
    };
    // Has its full size before the first thread starts and does not grow later. Each thread writes
    // the element of its own row, so no lock is needed, and the results are read after the joins.
    std::vector<int> results(rows.size(), 0);
    std::vector<std::thread> waiting;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Picks the rows that have to sit out their wait. Running them side by side makes the whole
      // step last about as long as the longest wait instead of the sum of them. The condition is
      // repeated in the second loop and has to stay the same there, or a row that was not started
      // would be judged by its initial 0.
      if (rows[i].closes || !(rows[i].waits & pendingRead) || rows[i].fixed || rows[i].refused) continue;
      waiting.emplace_back([&, i] { results[i] = rows[i].call(*api_, checks_); });
    }
    for (auto& t : waiting) t.join();
    // Checked before the second loop starts, because the rows there may end the read and start it
    // again.
    EXPECT_EQ(ChecksLockDepth(), 1u) << "the exports that waited left the read alone";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ExportRow& row = rows[i];
      if (row.closes) continue;
      SCOPED_TRACE(row.name);
      if ((row.waits & pendingRead) && !row.fixed && !row.refused) {
        EXPECT_EQ(results[i], busy) << "after its wait";
        continue;
      }
      const int result = row.call(*api_, checks_);
      EXPECT_EQ(result, atOnce(row)) << "at once";
      // Takes back what a successful row left behind, such as a registered notification, before
      // the state of the read is looked at.
      if (row.undo && result == KRV_SUCCESS) row.undo(*api_, checks_);
      const bool stillPending = ChecksLockDepth() == 1u;
      // The pending read holds the port's lock, so depth 1 means it is still there. It may be gone
      // only after a row that ends reads and belongs to the checks printer; one made for another
      // printer was refused and must have left it alone.
      EXPECT_EQ(stillPending, !row.endsRead || row.printer != On::Checks) << "the read it found";
      // The next row has to find a pending read too, so one that was ended is started again.
      if (!stillPending) StartPendingRead(pendingRead);
    }
  }

  ScratchFolder documents_;
  ScratchFolder files_;
  TestWindows windows_{7, [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; }};
  std::unique_ptr<ScopedEnv> served_;
  // Stays 0 until SetUp has opened the printer, which is how TearDown knows whether there is
  // something to close.
  int bare_ = 0;
  int closed_ = 0;
};

// `looked` is the result the situation itself would give. The row has the last word: one with a
// fixed result, such as opening the spare printer, is expected to give that instead.
int Expected(const ExportRow& row, int looked) { return row.OnOpenHandle(looked); }

TEST_F(EveryExport, NullPointersOutOfRangeArgumentsAndHandlesThatAreNotOpen) {
  for (const ExportRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    const int h = HandleOf(row.printer);
    for (const Call& null : row.nulls) {
      // A new capture for each call, so the lines counted belong to that call. Two call lines are
      // its entry and its exit; a null pointer is mostly refused before either is written, and
      // rows marked as traced are the exception.
      TraceCapture trace;
      EXPECT_EQ(null(*api_, h), row.nullResult);
      if (row.nullTraced) {
        EXPECT_EQ(trace.CallLines(), 2u);
      } else {
        EXPECT_TRUE(trace.Lines().empty()) << "nothing traced";
      }
    }
    for (const Call& range : row.ranges) {
      TraceCapture trace;
      // 99 is a handle number that no open printer has here. KRV_ERR_PARAM for it shows that the
      // arguments are judged first; had the handle been looked up first, the answer would be
      // KRV_ERR_HANDLE.
      EXPECT_EQ(range(*api_, 99), KRV_ERR_PARAM) << "even for a handle that is not open";
      EXPECT_EQ(trace.CallLines(), 2u);
    }
    for (const Call& range : row.rangesAfterLookup) {
      EXPECT_EQ(range(*api_, h), KRV_ERR_PARAM);
      EXPECT_EQ(range(*api_, 99), KRV_ERR_HANDLE) << "the handle is looked up first";
    }
    // The same valid call on a number that was not opened and on one that was opened and closed
    // again: a closed handle has to be as unknown as the other. Rows that do not look at the
    // handle give their own result through OnHandleNotOpen.
    EXPECT_EQ(row.call(*api_, 99), row.OnHandleNotOpen()) << "unknown handle";
    EXPECT_EQ(row.call(*api_, closed_), row.OnHandleNotOpen()) << "closed handle";
  }
  ExpectEveryPortFree();
}

// The reset flag is down once a reset has returned: another thread inside is -310, never -400.
TEST_F(EveryExport, AnotherThreadInsideTheHandleAfterAResetHasReturned) {
  // These resets run to their end on the free handles before the holders come. If one left its
  // mark on the handle, the rows reporting resets would answer -400 below instead of -310.
  for (On p : {On::Receipt, On::Presenter, On::Checks}) ASSERT_EQ(api_->BiResetPrinter(HandleOf(p)), KRV_SUCCESS);
  WhileEveryHandleIsBusy(false, [&] {
    for (const ExportRow& row : Rows()) {
      // The closing export is left out of the loops over open handles, as it would take the handle
      // away from the rows after it.
      if (row.closes) continue;
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.call(*api_, HandleOf(row.printer)), Expected(row, KRV_ERR_EXEC_FUNCTION));
    }
  });
}

TEST_F(EveryExport, AResetInProgress) {
  WhileEveryHandleIsBusy(true, [&] {
    for (const ExportRow& row : Rows()) {
      if (row.closes) continue;
      SCOPED_TRACE(row.name);
      // Rows that touch the printer report the reset as -400. Those marked BusyOnly see just
      // another thread inside the handle and answer -310, the same as for a waiting lock.
      EXPECT_EQ(row.call(*api_, HandleOf(row.printer)), Expected(row, row.reportsReset ? KRV_ERR_RESET : KRV_ERR_EXEC_FUNCTION));
    }
  });
}

TEST_F(EveryExport, AModelWithoutTheCapabilityAndAPortLockedByAnotherClient) {
  const std::u16string bareAt = PipeAddress("USB006");
  for (const ExportRow& row : Rows()) {
    if (row.closes) continue;
    SCOPED_TRACE(row.name);
    // First without any lock on the port, so that the missing capability is the only reason to
    // refuse. The second call below adds the lock and shows which of the two reasons is looked at
    // first.
    EXPECT_EQ(row.call(*api_, bare_), Expected(row, KRV_ERR_NOT_SUPPORT)) << "model without it";
    // Both: a refused port lock comes before -100, where the port is locked before the question.
    ASSERT_EQ(sim_->ForeignLock(bareAt, true), 0u);
    // An example of each order: BiCancelError locks the port before it asks for the capability and
    // gives KRV_ERR_LOCKED, while BiLockPrinter asks first and gives KRV_ERR_NOT_SUPPORT. Rows
    // that do not lock the port at all also give the latter.
    EXPECT_EQ(row.call(*api_, bare_), Expected(row, row.locked && !row.capabilityFirst ? KRV_ERR_LOCKED : KRV_ERR_NOT_SUPPORT))
        << "model without it, port locked by another client";
    ASSERT_EQ(sim_->ForeignLock(bareAt, false), 0u);
    const std::u16string at = PipeAddress(PortOfPrinter(row.printer));
    ASSERT_EQ(sim_->ForeignLock(at, true), 0u);
    // Comes after the port was taken and right before the call, so that the fault it arms is met
    // by this row's call and not by an earlier one.
    if (row.whileForeign) row.whileForeign(*sim_);
    const int result = row.call(*api_, HandleOf(row.printer));
    EXPECT_EQ(result, Expected(row, row.locked ? KRV_ERR_LOCKED : row.unlockedResult)) << "port locked by another client";
    ASSERT_EQ(sim_->ForeignLock(at, false), 0u);
    // The undo waits until the other client has let go of the port, because a cancel may need the
    // lock that the registration did without.
    if (row.undo && result == KRV_SUCCESS) row.undo(*api_, HandleOf(row.printer));
    // Drops a fault the row did not use up, which would otherwise hit the next row's calls.
    sim_->ClearFaults();
  }
  ExpectEveryPortFree();
}

// The check read and the scan are separate tests, each with a fresh set of handles, as a read may
// still be pending when the last row is done.
TEST_F(EveryExport, ACheckReadPending) { EveryExportWhileARead(kCheck); }

TEST_F(EveryExport, AScanPending) { EveryExportWhileARead(kScan); }

// ---- Capability names shared by twins ---------------------------------------------------------

class TwinCapabilities : public DeviceOperations {
public:
  // Writes a model that has just the exports named, plus one GS_I parameter common to both models,
  // so that the two differ in nothing but the names.
  void Serve(const std::string& model, const std::string& exports) {
    WriteModelDocument(documents_.Path(), model, exports + "<GS_I><param n=\"34\">1</param></GS_I>");
  }
  ScratchFolder documents_;
};

TEST_F(TwinCapabilities, EachTwinAsksItsPartnersName) {
  // The first model lists BiDirectIOEx, BiResetPrinter and the correctly spelled ink export, the
  // second their twins. The calls below are the twins' own in both cases: they work on the model
  // that names the partner and are refused on the one that names themselves.
  Serve("RP-Q302", "<BiDirectIOEx>1</BiDirectIOEx><BiResetPrinter>1</BiResetPrinter>"
                   "<BiGetInkCartridgeStatus>1</BiGetInkCartridgeStatus>");
  Serve("RP-Q303", "<BiDirectIO>1</BiDirectIO><BiForceResetPrinter>1</BiForceResetPrinter>"
                   "<BiGetInkCartrigeStatus>1</BiGetInkCartrigeStatus>");
  // Set before the library is loaded, with both documents already in the folder.
  ScopedEnv served("KRTAPIDATA_DIR", documents_.Path());
  AddPrinter("Partners", "RP-Q302", "USB008");
  AddPrinter("Twins", "RP-Q303", "USB009");
  Load();
  const int partners = OpenQueue("Partners");
  const int twins = OpenQueue("Twins");
  // A length of 0 lets the null buffer pass, and a write length of 0 the null data, so the direct
  // exchange below depends on the capability alone.
  std::uint8_t length = 0;
  InkCartridgeRecord record{};
  EXPECT_EQ(api_->BiDirectIO(partners, 0, nullptr, &length, nullptr, 100, 0), KRV_SUCCESS);
  EXPECT_EQ(api_->BiGetInkCartrigeStatus(partners, &record), KRV_SUCCESS);
  // Stops the forced reset at the port manager. KRV_ERR_ACCESS instead of KRV_ERR_NOT_SUPPORT is
  // then the proof that the capability was found under the partner's name, and no reset has to be
  // played through.
  sim_->FailNextCode(PMSIM_EP_IOCTL, 0x40060004, 0x80000001);
  EXPECT_EQ(api_->BiForceResetPrinter(partners), KRV_ERR_ACCESS) << "past the capability, at the port manager";
  EXPECT_EQ(api_->BiDirectIO(twins, 0, nullptr, &length, nullptr, 100, 0), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiGetInkCartrigeStatus(twins, &record), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiForceResetPrinter(twins), KRV_ERR_NOT_SUPPORT);
  // Both handles are locals of this test, unknown to the fixture, so they are closed here.
  EXPECT_EQ(api_->BiCloseMonPrinter(partners), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(twins), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
