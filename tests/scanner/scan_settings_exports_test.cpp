// Scanner settings through the exports of the built library: what each sends, the remembered
// scan unit they address (and the settings refused on the fixed unit), queries that read back
// what was set and leave the caller's values alone when they fail, the scan face, and the
// capability names the clamp twins share.
#include "scan_exports_fixture.h"
#include "support/ModelDocument.h"

#include <functional>

namespace krv::test {
namespace {

using pmsim::Rule;

// Drives each setting through the exports and compares the full list of commands that reaches the
// simulated printer. SettingCases() is a table run twice on one handle, first with unit '0' and
// then after selecting '1', so a row states its bytes once and the tests put the unit's selection
// in front. Later tests go on from state that earlier steps left in the simulated scanner, so the
// order of their calls matters. ScannerTwins uses model documents instead, as its subject is which
// capability name allows a call.
class ScannerSettingExports : public ScannerExports {};

// The unit addressed when the test has selected none, as the first round of the table expects.
const Bytes kUnit0 = Setting({' ', '0'});
const Bytes kUnit1 = Setting({' ', '1'});

struct Sends {
  const char* what;
  std::function<int(ApiLibrary&, int)> call;
  // The comparison covers order and count, so one extra or repeated command fails the row.
  std::vector<Bytes> sent; // after the unit's selection, when it has one
  bool selectsUnit;
  // When false, the call must return KRV_ERR_NOT_SUPPORT on unit '1' and send nothing, not even
  // the selection.
  bool onUnitOne; // allowed while the unit is '1'
};

std::vector<Sends> SettingCases() {
  // Static because the lambdas run after this function has returned and still write their results
  // here; they can name these without a capture.
  static std::uint8_t b0, b1, b2, b3;
  static std::int8_t s1;
  static std::uint16_t size;
  static std::uint8_t ids[8];
  using A = ApiLibrary;
  // Signed arguments are expected as their byte: quality's -3 goes out as 0xFD (256 - 3 = 253).
  return {
      {"image format", [](A& a, int h) { return a.BiSCNSetImageFormat(h, 3); }, {Setting({'<', '0'}), Setting({'2', '0', '1'})},
       true, true},
      {"image format read", [](A& a, int h) { return a.BiSCNGetImageFormat(h, &b0); }, {Setting({'Z', 'Z', '0'})}, false, true},
      {"quality: level '0' is sent as '1', the third value not at all",
       [](A& a, int h) { return a.BiSCNSetImageQuality(h, 8, -3, 99, '0'); }, {Setting({'(', 8, '1', 0xFD})}, true, true},
      {"quality read", [](A& a, int h) { return a.BiSCNGetImageQuality(h, &b0, &s1, &b2, &b3); }, {Setting({'P'})}, true, true},
      {"scan area to the edges", [](A& a, int h) { return a.BiSCNSetScanArea(h, 254, 254, 0, 0); },
       {Setting({')', 254, 254, 0, 0})}, true, false},
      {"scan area read", [](A& a, int h) { return a.BiSCNGetScanArea(h, &b0, &b1, &b2, &b3); }, {Setting({'Q'})}, true, false},
      {"cropping area", [](A& a, int h) { return a.BiSCNSetCroppingArea(h, 3, 0, 1, 20, 30); },
       {Setting({'9', 3, 0, 1, 20, 30})}, true, false},
      {"cropping areas read",
       [](A& a, int h) {
         // The query overwrites size with the number of areas, so each call must first restore the
         // capacity of ids.
         size = 8;
         return a.BiSCNGetCroppingArea(h, &size, ids);
       },
       {Setting({'a'})}, true, false},
      {"cropping area deleted", [](A& a, int h) { return a.BiSCNDeleteCroppingArea(h, 3); }, {Setting({'8', 3})}, false, false},
      {"clamp status", [](A& a, int h) { return a.BiSCNGetClampStatus(h, &b0); }, {krv::test::Scanning({' ', '0'})}, false,
       true},
  };
}

TEST_F(ScannerSettingExports, EachSendsItsCommandToTheRememberedUnit) {
  const int handle = OpenChecks();
  for (const Sends& c : SettingCases()) {
    SCOPED_TRACE(c.what);
    Mark();
    EXPECT_EQ(c.call(*api_, handle), KRV_SUCCESS);
    std::vector<Bytes> expected = c.sent;
    // The selection comes before the setting: "scan area read" expects kUnit0, then
    // Setting({'Q'}).
    if (c.selectsUnit) expected.insert(expected.begin(), kUnit0);
    EXPECT_EQ(Sent(), expected);
  }
  Mark();
  ASSERT_EQ(api_->BiSCNSelectScanUnit(handle, '1'), KRV_SUCCESS);
  // Selecting sends the unit's command at once; the rows that follow expect it again before their
  // own.
  EXPECT_EQ(Sent(), std::vector<Bytes>{kUnit1});
  for (const Sends& c : SettingCases()) {
    SCOPED_TRACE(c.what);
    Mark();
    if (!c.onUnitOne) {
      EXPECT_EQ(c.call(*api_, handle), KRV_ERR_NOT_SUPPORT);
      EXPECT_TRUE(Sent().empty());
      continue;
    }
    EXPECT_EQ(c.call(*api_, handle), KRV_SUCCESS);
    std::vector<Bytes> expected = c.sent;
    if (c.selectsUnit) expected.insert(expected.begin(), kUnit1);
    EXPECT_EQ(Sent(), expected);
  }
  // Checked after both rounds, so neither the calls that succeeded nor the refused ones may leave
  // the port locked.
  EXPECT_EQ(LockDepth(), 0u);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(ScannerSettingExports, TheUnitIsRememberedOnlyOnceThePrinterTookIt) {
  const int handle = OpenChecks();
  // Fails the selection of '1' a single time, with an error status from the port manager.
  ASSERT_EQ(sim_->Script(Port(), Rule::Exact(kUnit1).Status(0x80000001).Times(1)), 0u);
  EXPECT_NE(api_->BiSCNSelectScanUnit(handle, '1'), KRV_SUCCESS);
  Mark();
  // Scan area is refused on unit '1', so success here already shows that '0' is still remembered;
  // the first command sent confirms it.
  EXPECT_EQ(api_->BiSCNSetScanArea(handle, 1, 1, 2, 2), KRV_SUCCESS) << "still the feeder";
  EXPECT_EQ(Sent().front(), kUnit0);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(ScannerSettingExports, QueriesReadBackWhatWasSetAndLeaveTheCallersValuesWhenTheyFail) {
  const int handle = OpenChecks();
  std::uint8_t format = 0;
  ASSERT_EQ(api_->BiSCNSetImageFormat(handle, 5), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSCNGetImageFormat(handle, &format), KRV_SUCCESS);
  EXPECT_EQ(format, 5);

  std::uint8_t v1 = 0, v3 = 0, v4 = 0;
  std::int8_t v2 = 0;
  // The third argument is 0 but 200 is read back below, so that value cannot be an echo of what
  // was passed.
  ASSERT_EQ(api_->BiSCNSetImageQuality(handle, 8, -3, 0, '2'), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSCNGetImageQuality(handle, &v1, &v2, &v3, &v4), KRV_SUCCESS);
  EXPECT_EQ(v1, 8);
  EXPECT_EQ(v2, -3);
  EXPECT_EQ(v3, 200) << "the resolution, as the scanner reports it";
  EXPECT_EQ(v4, '2');

  std::uint8_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  ASSERT_EQ(api_->BiSCNSetScanArea(handle, 1, 2, 200, 150), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSCNGetScanArea(handle, &x1, &y1, &x2, &y2), KRV_SUCCESS);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{1, 2, 200, 150}));

  ASSERT_EQ(api_->BiSCNSetCroppingArea(handle, 3, 0, 0, 10, 10), KRV_SUCCESS);
  ASSERT_EQ(api_->BiSCNSetCroppingArea(handle, 7, 0, 0, 10, 10), KRV_SUCCESS);
  std::uint8_t ids[4] = {};
  // In and out: the capacity of ids goes in, the number of areas comes out, here 4 and then 2.
  std::uint16_t size = 4;
  TraceCapture trace;
  EXPECT_EQ(api_->BiSCNGetCroppingArea(handle, &size, ids), KRV_SUCCESS);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 7);
  size = 1;
  // With room for one of two areas the call fails, yet size still reports the 2 needed.
  EXPECT_EQ(api_->BiSCNGetCroppingArea(handle, &size, ids), KRV_ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 2);
  // The caller's buffer is dumped after the entry line only, with the size it gave.
  std::vector<std::string> records;
  for (const std::string& line : trace.Lines()) {
    // Drops the entry and exit lines and keeps what precedes the first colon of each remaining
    // line, which is the dumped size.
    if (line.rfind("-> ", 0) != 0 && line.rfind("<- ", 0) != 0) records.push_back(line.substr(0, line.find(':')));
  }
  // These are the sizes passed in; a dump made after the call would show 2, the count written
  // back.
  EXPECT_EQ(records, (std::vector<std::string>{"4", "1"}));
  ASSERT_EQ(api_->BiSCNDeleteCroppingArea(handle, 3), KRV_SUCCESS);
  // The overflow left 2 in size, so the capacity is given afresh.
  size = 4;
  EXPECT_EQ(api_->BiSCNGetCroppingArea(handle, &size, ids), KRV_SUCCESS);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(ids[0], 7);

  // Replies too short for their values fail and write nothing.
  ASSERT_EQ(sim_->Script(Port(), Rule::Exact(Setting({'Z', 'Z', '0'})).Reply({0x37, 0x5A, 0x5A})), 0u);
  // Three bytes follow 0x50 ('P'), but the query has four values to fill.
  ASSERT_EQ(sim_->Script(Port(), Rule::Exact(Setting({'P'})).Reply({0x37, 0x50, 0, 0, 8})), 0u);
  // Markers unlike anything read above, so a partial write would show. v2 is signed and gets 0x11,
  // since 0xEE would read back as -18.
  format = 0xEE;
  v1 = v3 = v4 = 0xEE;
  v2 = 0x11;
  EXPECT_EQ(api_->BiSCNGetImageFormat(handle, &format), KRV_ERR_ACCESS);
  EXPECT_EQ(api_->BiSCNGetImageQuality(handle, &v1, &v2, &v3, &v4), KRV_ERR_ACCESS);
  EXPECT_EQ(format, 0xEE);
  EXPECT_EQ((std::vector<int>{v1, v2, v3, v4}), (std::vector<int>{0xEE, 0x11, 0xEE, 0xEE}));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(ScannerSettingExports, TheScanFaceIsNeverChosen) {
  const int handle = OpenChecks();
  // Opening the printer makes port-manager calls of its own; they are cleared so that the list
  // must stay empty.
  sim_->ClearCalls();
  Mark();
  EXPECT_EQ(api_->BiSCNSelectScanFace(handle, 0), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiSCNSelectScanFace(handle, 1), KRV_ERR_NOT_SUPPORT);
  // Faces 0 and 1 are valid but unsupported, while 2 is rejected as a parameter.
  EXPECT_EQ(api_->BiSCNSelectScanFace(handle, 2), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSCNSelectScanFace(99, 0), KRV_ERR_HANDLE);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(sim_->Calls().empty()) << "not even the port's lock";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// ---- Capability names shared by twins ---------------------------------------------------------

class ScannerTwins : public ScannerExports {
public:
  // A model with the scanner's clamp commands and the given exports.
  void Serve(const std::string& model, const std::string& exports) {
    // The fn and m pairs are command bytes in decimal: 32 and 48 are ' ' and '0', the clamp status
    // query in the table above; 48 with 4 and 84 with 1 are the '0', 4 and 'T', 1 of the feeder's
    // clamp.
    WriteModelDocument(documents_.Path(), model,
                       exports + "<GS_28h_G><param fn=\"32\" m=\"48\">1</param><param fn=\"48\" m=\"4\">1</param>"
                                 "<param fn=\"84\" m=\"1\">1</param></GS_28h_G>");
  }
  ScratchFolder documents_;
};

TEST_F(ScannerTwins, TheClampTwinsAskTheMisspelledName) {
  // The two models differ only in the spelling of their capabilities, so any difference in results
  // comes from the name looked up.
  Serve("RP-Q5402", "<BiSCNGetClumpStatus>1</BiSCNGetClumpStatus><BiSCNClumpPaper>1</BiSCNClumpPaper>");
  Serve("RP-Q5403", "<BiSCNGetClampStatus>1</BiSCNGetClampStatus><BiSCNClampPaper>1</BiSCNClampPaper>");
  // The documents are written and the variable set before Load(), so both are in place when the
  // library starts.
  ScopedEnv served("KRTAPIDATA_DIR", documents_.Path());
  AddPrinter("Clump", "RP-Q5402", "USB008");
  AddPrinter("Clamp", "RP-Q5403", "USB009");
  Load();
  const int clump = OpenQueue("Clump");
  const int clamp = OpenQueue("Clamp");
  std::uint8_t status = 0;
  EXPECT_EQ(api_->BiSCNGetClampStatus(clump, &status), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSCNGetClumpStatus(clump, &status), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSCNClampPaper(clump), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSCNClumpPaper(clump), KRV_SUCCESS);
  // Refused although this model declares exactly this export's name: both twins look for the
  // "Clump" spelling.
  EXPECT_EQ(api_->BiSCNGetClampStatus(clamp, &status), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiSCNGetClumpStatus(clamp, &status), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiSCNClampPaper(clamp), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiSCNClumpPaper(clamp), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiCloseMonPrinter(clump), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(clamp), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
