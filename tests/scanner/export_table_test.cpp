// One table over the 27 scanner exports, through the built library: what a null pointer, an
// out-of-range argument, an unknown handle, a closed handle, another thread inside the handle,
// a reset in progress, a model without the capability and a port locked by another client give.
#include "scan_exports_fixture.h"
#include "support/ModelDocument.h"
#include "support/ExportTable.h"

#include <array>
#include <thread>

namespace krv::test {
namespace {

// The shared row template is keyed by an enum of handles. One value is enough here, as the tests
// below pass their handles themselves and don't consult it.
enum class On { Checks };
using Call = ExportCallFn;
using Row = ExportRow<On>;

// The qualified name reaches the row-building function in krv::test. Inside this unnamed namespace
// a plain Row means the alias above.
Row Scanner(const char* name, Call call) { return krv::test::Row(name, On::Checks, std::move(call)); }

// The argument storage is static, so the lambdas can use it without capturing it, and the
// addresses handed to a registration stay valid after this function has returned. Every call of
// Rows() shares the same variables, so a value one case leaves behind is seen by the next unless
// that case sets its own.
std::vector<Row> Rows() {
  static std::uint8_t b0, b1, b2, b3;
  static std::int8_t s1;
  static std::uint16_t count16, ids[8];
  static std::uint32_t size32, capacity;
  static std::array<std::uint8_t, 64> buffer;
  using A = ApiLibrary;
  // A registration that succeeds stays in place on the handle. The rows that can succeed while the
  // port is locked elsewhere carry this as their undo step, so the next registration row doesn't
  // start with the previous one still active.
  auto undoRegistration = [](A& a, int h) { EXPECT_EQ(a.BiSCNCancelReadBack(h), KRV_SUCCESS); };
  return {
      // Settings.
      Scanner("BiSCNSetImageFormat", [](A& a, int h) { return a.BiSCNSetImageFormat(h, 7); })
          .RangeAfterLookup([](A& a, int h) { return a.BiSCNSetImageFormat(h, 0); })
          .RangeAfterLookup([](A& a, int h) { return a.BiSCNSetImageFormat(h, 8); }),
      Scanner("BiSCNGetImageFormat", [](A& a, int h) { return a.BiSCNGetImageFormat(h, &b0); })
          .Null([](A& a, int h) { return a.BiSCNGetImageFormat(h, nullptr); }),
      Scanner("BiSCNSetImageQuality", [](A& a, int h) { return a.BiSCNSetImageQuality(h, 8, -3, 0, '1'); })
          .Range([](A& a, int h) { return a.BiSCNSetImageQuality(h, 2, 0, 0, '1'); })
          .Range([](A& a, int h) { return a.BiSCNSetImageQuality(h, 1, 0, 0, '3'); }),
      Scanner("BiSCNGetImageQuality", [](A& a, int h) { return a.BiSCNGetImageQuality(h, &b0, &s1, &b2, &b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, nullptr, &s1, &b2, &b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, &b0, nullptr, &b2, &b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, &b0, &s1, nullptr, &b3); })
          .Null([](A& a, int h) { return a.BiSCNGetImageQuality(h, &b0, &s1, &b2, nullptr); }),
      Scanner("BiSCNSetScanArea", [](A& a, int h) { return a.BiSCNSetScanArea(h, 0, 0, 0, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 255, 0, 0, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 0, 255, 0, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 10, 0, 10, 0); })
          .Range([](A& a, int h) { return a.BiSCNSetScanArea(h, 0, 10, 0, 9); }),
      Scanner("BiSCNGetScanArea", [](A& a, int h) { return a.BiSCNGetScanArea(h, &b0, &b1, &b2, &b3); })
          .Null([](A& a, int h) { return a.BiSCNGetScanArea(h, nullptr, &b1, &b2, &b3); })
          .Null([](A& a, int h) { return a.BiSCNGetScanArea(h, &b0, &b1, &b2, nullptr); }),
      Scanner("BiSCNSetCroppingArea", [](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 0, 0, 10, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 0, 0, 0, 10, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 255, 0, 255, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 10, 0, 10, 10); })
          .Range([](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 0, 10, 10, 10); }),
      Scanner("BiSCNGetCroppingArea",
              [](A& a, int h) {
                // Set on every call because the count is an input too: a zero left by the range
                // case below would be refused with KRV_ERR_PARAM before the result under test is
                // reached.
                count16 = 8;
                return a.BiSCNGetCroppingArea(h, &count16, buffer.data());
              })
          .Null([](A& a, int h) { return a.BiSCNGetCroppingArea(h, nullptr, buffer.data()); })
          .Null([](A& a, int h) {
            // With a usable count, the null buffer is the only thing wrong with this call.
            count16 = 8;
            return a.BiSCNGetCroppingArea(h, &count16, nullptr);
          })
          .Range([](A& a, int h) {
            count16 = 0;
            return a.BiSCNGetCroppingArea(h, &count16, buffer.data());
          }),
      Scanner("BiSCNDeleteCroppingArea", [](A& a, int h) { return a.BiSCNDeleteCroppingArea(h, 1); }),
      Scanner("BiSCNSelectScanUnit", [](A& a, int h) { return a.BiSCNSelectScanUnit(h, '0'); })
          .Range([](A& a, int h) { return a.BiSCNSelectScanUnit(h, 0); })
          .Range([](A& a, int h) { return a.BiSCNSelectScanUnit(h, '2'); }),
      Scanner("BiSCNSelectScanFace", [](A& a, int h) { return a.BiSCNSelectScanFace(h, 1); })
          .Range([](A& a, int h) { return a.BiSCNSelectScanFace(h, 2); })
          .Refused(KRV_ERR_NOT_SUPPORT),
      Scanner("BiSCNGetClampStatus", [](A& a, int h) { return a.BiSCNGetClampStatus(h, &b0); })
          .Null([](A& a, int h) { return a.BiSCNGetClampStatus(h, nullptr); }),
      Scanner("BiSCNGetClumpStatus", [](A& a, int h) { return a.BiSCNGetClumpStatus(h, &b0); })
          .Null([](A& a, int h) { return a.BiSCNGetClumpStatus(h, nullptr); }),
      // Scanning.
      Scanner("BiSCNSetReadBackFunction",
              [](A& a, int h) {
                // The size of buffer in bytes, set again before each call since the variable is
                // shared with the other rows.
                size32 = 64;
                return a.BiSCNSetReadBackFunction(h, OnScan, &size32, buffer.data(), &b0, &b1, &b2);
              })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, nullptr, &size32, buffer.data(), &b0, &b1, &b2); })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnScan, nullptr, buffer.data(), &b0, &b1, &b2); })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnScan, &size32, nullptr, &b0, &b1, &b2); })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnScan, &size32, buffer.data(), nullptr, &b1, &b2); })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnScan, &size32, buffer.data(), &b0, nullptr, &b2); })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunction(h, OnScan, &size32, buffer.data(), &b0, &b1, nullptr); })
          .BusyOnly()
          .Unlocked(KRV_SUCCESS, {}, undoRegistration),
      Scanner("BiSCNSetReadBackFunctionEx",
              [](A& a, int h) {
                size32 = 64;
                return a.BiSCNSetReadBackFunctionEx(h, OnScanEx, &size32, buffer.data(), &b0, &b1, &b2);
              })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunctionEx(h, nullptr, &size32, buffer.data(), &b0, &b1, &b2); })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackFunctionEx(h, OnScanEx, nullptr, buffer.data(), &b0, &b1, &b2); })
          .BusyOnly()
          .Unlocked(KRV_SUCCESS, {}, undoRegistration),
      Scanner("BiSCNSetReadBackWnd",
              [](A& a, int h) {
                size32 = 64;
                // The address of capacity serves here only as a first argument that isn't null.
                return a.BiSCNSetReadBackWnd(h, &capacity, &size32, buffer.data(), &b0, &b1, &b2);
              })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackWnd(h, nullptr, &size32, buffer.data(), &b0, &b1, &b2); })
          .Null([](A& a, int h) { return a.BiSCNSetReadBackWnd(h, &capacity, &size32, buffer.data(), &b0, &b1, nullptr); })
          .BusyOnly()
          .Unlocked(KRV_SUCCESS, {}, undoRegistration),
      Scanner("BiSCNCancelReadBack", [](A& a, int h) { return a.BiSCNCancelReadBack(h); }).BusyOnly(),
      Scanner("BiSCNReadImage", [](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 1, 0, nullptr, '0'); })
          .Null([](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 1, 2, nullptr, '0'); })
          .Range([](A& a, int h) { return a.BiSCNReadImage(h, 1, 3, 1, 0, nullptr, '0'); })
          .Range([](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 61, 0, nullptr, '0'); })
          .Range([](A& a, int h) { return a.BiSCNReadImage(h, 1, 1, 1, 0, nullptr, '2'); }),
      Scanner("BiSCNRetransmissionImage",
              [](A& a, int h) {
                size32 = 64;
                return a.BiSCNRetransmissionImage(h, 1, &size32, buffer.data(), &b0, &b1, &b2, 100);
              })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, nullptr, buffer.data(), &b0, &b1, &b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &size32, nullptr, &b0, &b1, &b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &size32, buffer.data(), nullptr, &b1, &b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &size32, buffer.data(), &b0, nullptr, &b2, 100); })
          .Null([](A& a, int h) { return a.BiSCNRetransmissionImage(h, 1, &size32, buffer.data(), &b0, &b1, nullptr, 100); })
          .Range([](A& a, int h) {
            size32 = 0;
            return a.BiSCNRetransmissionImage(h, 1, &size32, buffer.data(), &b0, &b1, &b2, 100);
          })
          .Range([](A& a, int h) {
            // Back to a usable size, since the case before left 0 here. The refusal must come from
            // the 0 passed as the second argument.
            size32 = 64;
            return a.BiSCNRetransmissionImage(h, 0, &size32, buffer.data(), &b0, &b1, &b2, 100);
          }),
      Scanner("BiSCNDeleteImage", [](A& a, int h) { return a.BiSCNDeleteImage(h, 0); }),
      Scanner("BiSCNGetImageList",
              [](A& a, int h) {
                // The number of elements in ids, so a full list still fits the array.
                count16 = 8;
                return a.BiSCNGetImageList(h, &count16, ids);
              })
          .Null([](A& a, int h) { return a.BiSCNGetImageList(h, nullptr, ids); })
          .Null([](A& a, int h) {
            count16 = 8;
            return a.BiSCNGetImageList(h, &count16, nullptr);
          })
          .Range([](A& a, int h) {
            count16 = 0;
            return a.BiSCNGetImageList(h, &count16, ids);
          }),
      Scanner("BiSCNGetImageRemainingCapacity", [](A& a, int h) { return a.BiSCNGetImageRemainingCapacity(h, &capacity); })
          .Null([](A& a, int h) { return a.BiSCNGetImageRemainingCapacity(h, nullptr); }),
      Scanner("BiSCNPreScan", [](A& a, int h) { return a.BiSCNPreScan(h, &b0, &s1); })
          .Null([](A& a, int h) { return a.BiSCNPreScan(h, nullptr, &s1); })
          .Null([](A& a, int h) { return a.BiSCNPreScan(h, &b0, nullptr); }),
      Scanner("BiSCNClampPaper", [](A& a, int h) { return a.BiSCNClampPaper(h); }),
      Scanner("BiSCNClumpPaper", [](A& a, int h) { return a.BiSCNClumpPaper(h); }),
      Scanner("BiSCNMICRFunction", [](A& a, int h) { return a.BiSCNMICRFunction(h, 1, &capacity); }).Fixed(KRV_ERR_NOT_SUPPORT),
      Scanner("BiSCNMICRCancelFunction", [](A& a, int h) { return a.BiSCNMICRCancelFunction(h, 1); }).Fixed(KRV_ERR_NOT_SUPPORT),
  };
}

class EveryScannerExport : public ScannerExports {
public:
  void SetUp() override {
    // The base fixture goes first, because the printers and handles below are made through what it
    // sets up, such as api_.
    ScannerExports::SetUp();
    // A model of the test's own that has none of the scanner's exports.
    WriteModelDocument(documents_.Path(), "RP-Q301");
    // Set after the model document is written and before the printers are added and opened, so the
    // folder already holds the document when the variable starts pointing to it.
    served_ = std::make_unique<ScopedEnv>("KRTAPIDATA_DIR", documents_.Path());
    AddPrinter("Bare", "RP-Q301", "USB006");
    AddPrinter("Spare", "RP-Q300", "USB007");
    checks_ = OpenChecks();
    bare_ = OpenQueue("Bare");
    // Opened and closed again to get a number that was once a valid handle. The unknown handle 99
    // covers the other case, a number that this fixture never opened.
    closed_ = OpenQueue("Spare");
    EXPECT_EQ(api_->BiCloseMonPrinter(closed_), KRV_SUCCESS);
  }
  void TearDown() override {
    // api_ can be null when the base set-up failed, and TearDown runs even then.
    if (api_) {
      api_->BiCloseMonPrinter(checks_);
      api_->BiCloseMonPrinter(bare_);
    }
    ScannerExports::TearDown();
    // The variable outlives the base tear-down, so the model folder stays in force until the base
    // fixture has finished.
    served_.reset();
  }
  // Runs `during` while the printer's handle is held by a call on another thread: a lock that
  // waits for another client, or a reset that waits for the printer.
  void WhileTheHandleIsBusy(bool reset, const std::function<void()>& during) {
    // The holder thread enters a call that can't finish until this function lets it. The function
    // first waits for proof that the call is inside the handle, then runs `during`, then removes
    // the obstacle and joins. Without that wait, `during` could run before the handle is busy and
    // see ordinary results.
    std::thread holder;
    if (reset) {
      // Replaces the simulator's reset sequence, so BiResetPrinter stays in progress until the
      // event injected after `during`. The port's reset count leaving 0 shows that the call has
      // reached the printer.
      ASSERT_EQ(sim_->SetResetSequence(Port(), {{0x40002, pmsim::U32(4), 0, true}}), 0u);
      holder = std::thread([this] { EXPECT_EQ(api_->BiResetPrinter(checks_), KRV_SUCCESS); });
      while (sim_->Port(Port()).resets == 0) platform::SleepMs(2);
    } else {
      // With the port held by another client, BiLockPrinter has to wait inside the handle. The
      // loop below probes with a harmless setting until it is turned away with
      // KRV_ERR_EXEC_FUNCTION, which shows that the holder is in.
      ASSERT_EQ(sim_->ForeignLock(Port(), true), 0u);
      holder = std::thread([this] {
        // The wait of 30000 has to outlast everything `during` does, or the lock would time out
        // and this expectation would fail.
        EXPECT_EQ(api_->BiLockPrinter(checks_, 30000), KRV_SUCCESS);
        // Gives back the lock obtained once the foreign client lets go, so the port isn't left
        // locked by this handle.
        EXPECT_EQ(api_->BiUnlockPrinter(checks_), KRV_SUCCESS);
      });
      while (api_->BiSetMonInterval(checks_, 1, 1) != KRV_ERR_EXEC_FUNCTION) platform::SleepMs(2);
    }
    during();
    if (reset) {
      sim_->Inject(Port(), pmsim::DeviceEvent{0x40002, pmsim::U32(1), 0, true}); // the printer is back
    } else {
      sim_->ForeignLock(Port(), false);
    }
    // The holder has to be released before this join, or both threads would wait for each other.
    // The join can't be skipped either: destroying a thread that is still joinable terminates the
    // program.
    holder.join();
  }

  // Declared before served_, so the folder is destroyed after the variable that points to it.
  ScratchFolder documents_;
  std::unique_ptr<ScopedEnv> served_;
  int checks_ = 0;
  int bare_ = 0;
  int closed_ = 0;
};

TEST_F(EveryScannerExport, NullPointersOutOfRangeArgumentsAndHandlesThatAreNotOpen) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // An open handle is used, so the null pointer is the only fault. Each call gets its own
    // capture, which keeps the trace lines of one case out of the next.
    for (const Call& null : row.nulls) {
      TraceCapture trace;
      EXPECT_EQ(null(*api_, checks_), row.nullResult);
      EXPECT_TRUE(trace.Lines().empty()) << "nothing traced";
    }
    for (const Call& range : row.ranges) {
      TraceCapture trace;
      // Handle 99 would give KRV_ERR_HANDLE if it were looked up first, so KRV_ERR_PARAM shows
      // that the arguments are checked before the handle.
      EXPECT_EQ(range(*api_, 99), KRV_ERR_PARAM) << "even for a handle that is not open";
      // A refused range still leaves its two call lines in the trace, unlike a null pointer, which
      // leaves none.
      EXPECT_EQ(trace.CallLines(), 2u);
    }
    for (const Call& range : row.rangesAfterLookup) {
      // These rows check in the opposite order, which takes two calls to show. BiSCNSetImageFormat
      // with format 8 gives KRV_ERR_PARAM on the open handle but KRV_ERR_HANDLE on 99.
      EXPECT_EQ(range(*api_, checks_), KRV_ERR_PARAM);
      EXPECT_EQ(range(*api_, 99), KRV_ERR_HANDLE) << "the handle is looked up first";
    }
    // The expected result is asked of the row, not written here as one code, because some rows,
    // such as the two MICR exports, are declared with a fixed answer.
    EXPECT_EQ(row.call(*api_, 99), row.OnHandleNotOpen()) << "unknown handle";
    EXPECT_EQ(row.call(*api_, closed_), row.OnHandleNotOpen()) << "closed handle";
  }
  // None of the refused calls may leave the port locked.
  EXPECT_EQ(sim_->Port(Port()).lockDepth, 0u);
}

TEST_F(EveryScannerExport, AnotherThreadInsideTheHandle) {
  WhileTheHandleIsBusy(false, [&] {
    for (const Row& row : Rows()) {
      SCOPED_TRACE(row.name);
      // The row is given the usual result for this situation and returns the one to expect, so
      // exports with an answer of their own need no special case in the loop.
      EXPECT_EQ(row.call(*api_, checks_), row.OnOpenHandle(KRV_ERR_EXEC_FUNCTION));
    }
  });
}

TEST_F(EveryScannerExport, AResetInProgress) {
  WhileTheHandleIsBusy(true, [&] {
    for (const Row& row : Rows()) {
      SCOPED_TRACE(row.name);
      // Not every export tells a reset apart from any other call in progress. Rows without
      // reportsReset are expected to give the same busy result as in the test before.
      EXPECT_EQ(row.call(*api_, checks_), row.OnOpenHandle(row.reportsReset ? KRV_ERR_RESET : KRV_ERR_EXEC_FUNCTION));
    }
  });
}

TEST_F(EveryScannerExport, AModelWithoutTheCapabilityAndAPortLockedByAnotherClient) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Runs before the foreign lock is taken. It uses a different handle, so only the model's
    // missing capability can decide the result.
    EXPECT_EQ(row.call(*api_, bare_), row.OnOpenHandle(KRV_ERR_NOT_SUPPORT)) << "model without it";
    ASSERT_EQ(sim_->ForeignLock(Port(), true), 0u);
    // Lets a row prepare the simulator for its call while the other client holds the port. Most of
    // the work of a row without this hook is the call itself.
    if (row.whileForeign) row.whileForeign(*sim_);
    // Rows that need the port expect KRV_ERR_LOCKED. The others name their own result:
    // BiSCNSetReadBackFunction, for one, is expected to return KRV_SUCCESS although another client
    // holds the port.
    EXPECT_EQ(row.call(*api_, checks_), row.OnOpenHandle(row.locked ? KRV_ERR_LOCKED : row.unlockedResult))
        << "port locked by another client";
    // The foreign lock is dropped before the undo step, so the undo runs with the port free.
    ASSERT_EQ(sim_->ForeignLock(Port(), false), 0u);
    if (row.undo) row.undo(*api_, checks_);
    // Drops whatever faults the row's hook set in the simulator, so they can't change the result
    // of the next row.
    sim_->ClearFaults();
  }
  EXPECT_EQ(sim_->Port(Port()).lockDepth, 0u);
}

} // namespace
} // namespace krv::test
