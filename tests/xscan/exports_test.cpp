// The extended-scanner exports through the built library: the mode switch, the order of their
// checks (look-up before the ranges, then the mode), the settings' ranges, the crop and store
// exports' own argument rules, and their trace lines.
#include "support/PrinterSetup.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv::test {
namespace {

// Drives the scanner exports of the loaded library and checks their return codes, the values read
// back and the trace text. Open registers a printer, loads the library, switches the mode on if
// asked and opens the queue, in that order; each test closes its handle before it ends. Settings
// and crop areas persist between calls on a handle, so the calls within a test depend on the ones
// before them. Tests of the trace start a TraceCapture after Open and search the records it
// collects.
class XscanExports : public PrinterTest {
public:
  // A printer with the scanner, opened with the mode on (memory storage) unless told not to.
  int Open(bool enable = true, const std::string& model = "RP-Q5400V") {
    AddPrinter("Checks", model, "USB004");
    Load();
    if (enable) {
      // This must come before OpenQueue, because the switch is refused with KRV_ERR_XSCN_MODE
      // while a printer is open.
      EXPECT_EQ(api_->BiXSCNEnable(0), KRV_SUCCESS);
    }
    return OpenQueue("Checks");
  }
  // Matches any part of a record, so callers can leave out whatever stands before or after the
  // text they look for.
  bool Traced(const TraceCapture& trace, const std::string& text) const {
    for (const TraceRecord& r : trace.Records()) {
      if (r.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The traces show the opened printer as handle 00000001, so 77 is a handle that no look-up finds
// here.
constexpr int kNotOpen = 77;

TEST_F(XscanExports, TheModeIsSwitchedOnOnlyWhileNoPrinterIsOpen) {
  const int handle = Open(false);
  std::uint8_t value = 9;
  EXPECT_EQ(api_->BiXSCNGetAutoSize(handle, &value), KRV_ERR_NOT_SUPPORT) << "mode off";
  // With the mode still off, an unknown handle gives the handle error, which shows that the
  // look-up comes before the mode check.
  EXPECT_EQ(api_->BiXSCNGetAutoSize(kNotOpen, &value), KRV_ERR_HANDLE);
  // The value 2 is refused as a parameter even though a printer is open, so the range is checked
  // before the open printers are.
  EXPECT_EQ(api_->BiXSCNEnable(2), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiXSCNEnable(1), KRV_ERR_XSCN_MODE);
  EXPECT_EQ(api_->BiXSCNGetAutoSize(handle, &value), KRV_ERR_NOT_SUPPORT) << "the refused switch left it off";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNEnable(1), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNEnable(0), KRV_SUCCESS) << "again, to change the storage";
  const int again = OpenQueue("Checks");
  EXPECT_EQ(api_->BiXSCNGetAutoSize(again, &value), KRV_SUCCESS);
  // The variable started at 9 and the earlier calls failed, so the 1 was written by this last
  // call: auto size is on by default.
  EXPECT_EQ(value, 1);
  EXPECT_EQ(api_->BiCloseMonPrinter(again), KRV_SUCCESS);
}

TEST_F(XscanExports, SettingsKeepTheirRangesAndAreReadBack) {
  const int handle = Open();
  // Lambdas without captures convert to plain function pointers, so each row can be called twice,
  // with the open handle and with the unknown one. The accepted rows also set the values that are
  // read back below: cut 1500, document 100 x 3000, auto size and rotate off.
  struct Case {
    const char* what;
    int (*call)(ApiLibrary&, int);
    int result;
  } cases[] = {
      {"auto size 2", [](ApiLibrary& a, int h) { return a.BiXSCNSetAutoSize(h, 2); }, KRV_ERR_PARAM},
      {"rotate 2", [](ApiLibrary& a, int h) { return a.BiXSCNSetRotate(h, 2); }, KRV_ERR_PARAM},
      {"cut 1501", [](ApiLibrary& a, int h) { return a.BiXSCNSetCutSize(h, 1501); }, KRV_ERR_PARAM},
      {"document 99 wide", [](ApiLibrary& a, int h) { return a.BiXSCNSetDocumentSize(h, 99, 680); }, KRV_ERR_PARAM},
      {"document 3001 high", [](ApiLibrary& a, int h) { return a.BiXSCNSetDocumentSize(h, 1520, 3001); }, KRV_ERR_PARAM},
      {"cut 1500", [](ApiLibrary& a, int h) { return a.BiXSCNSetCutSize(h, 1500); }, KRV_SUCCESS},
      {"document 100 x 3000", [](ApiLibrary& a, int h) { return a.BiXSCNSetDocumentSize(h, 100, 3000); }, KRV_SUCCESS},
      {"auto size off", [](ApiLibrary& a, int h) { return a.BiXSCNSetAutoSize(h, 0); }, KRV_SUCCESS},
      {"rotate off", [](ApiLibrary& a, int h) { return a.BiXSCNSetRotate(h, 0); }, KRV_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(*api_, handle), c.result) << c.what;
    // The handle is looked up before the range is checked.
    EXPECT_EQ(c.call(*api_, kNotOpen), KRV_ERR_HANDLE) << c.what;
  }
  // Each variable starts at a value other than the one expected, so a getter that returns success
  // without writing fails the comparison.
  std::uint8_t autoSize = 9, rotate = 9, areas = 0, remaining = 0;
  std::uint16_t cut = 0, width = 0, height = 0;
  EXPECT_EQ(api_->BiXSCNGetAutoSize(handle, &autoSize), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetRotate(handle, &rotate), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetCutSize(handle, &cut), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetDocumentSize(handle, &width, &height), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetMaxCropAreas(handle, &areas), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetRemainingImages(handle, &remaining), KRV_SUCCESS);
  EXPECT_EQ(std::vector<int>({autoSize, rotate, cut, width, height, areas, remaining}),
            std::vector<int>({0, 0, 1500, 100, 3000, 255, 255}));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  // A new open starts from the defaults.
  const int again = OpenQueue("Checks");
  // The variables still hold 100, 3000 and 1500 from the first handle, so the defaults must really
  // be written by these calls.
  EXPECT_EQ(api_->BiXSCNGetDocumentSize(again, &width, &height), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetCutSize(again, &cut), KRV_SUCCESS);
  EXPECT_EQ(std::vector<int>({width, height, cut}), std::vector<int>({1520, 680, 0}));
  EXPECT_EQ(api_->BiCloseMonPrinter(again), KRV_SUCCESS);
}

TEST_F(XscanExports, NullPointersAreRefusedBeforeAnyTrace) {
  const int handle = Open();
  TraceCapture trace;
  EXPECT_EQ(api_->BiXSCNGetAutoSize(handle, nullptr), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiXSCNGetCutSize(handle, nullptr), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiXSCNGetRotate(handle, nullptr), KRV_ERR_PARAM);
  std::uint16_t w = 0;
  // One null pointer of the two is enough for a refusal.
  EXPECT_EQ(api_->BiXSCNGetDocumentSize(handle, &w, nullptr), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiXSCNGetMaxCropAreas(handle, nullptr), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiXSCNGetRemainingImages(handle, nullptr), KRV_ERR_PARAM);
  std::uint8_t buffer[4];
  // The null that counts here is the size pointer; null names are accepted by the retrieve calls
  // in the next test.
  EXPECT_EQ(api_->BiXSCNRetrieveImage(handle, 1, nullptr, nullptr, nullptr, buffer), KRV_ERR_PARAM);
  EXPECT_TRUE(trace.Records().empty());
  // A null buffer is refused after the look-up, so its call is traced.
  std::uint32_t size = 4;
  EXPECT_EQ(api_->BiXSCNRetrieveImage(handle, 1, nullptr, nullptr, &size, nullptr), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiXSCNRetrieveImage(kNotOpen, 1, nullptr, nullptr, &size, nullptr), KRV_ERR_HANDLE);
  // The null buffer is shown as [] on one line, while the line with the result has no buffer
  // field. FFFFFFA6 is KRV_ERR_PARAM, -90, as 32 bits. The call with handle 77 would be traced
  // with 0000004D, so it cannot match either text.
  EXPECT_TRUE(Traced(trace, ":BiXSCNRetrieveImage,00000001,0001,(null),(null),00000004,[]"));
  EXPECT_TRUE(Traced(trace, ":BiXSCNRetrieveImage,00000001,0001,(null),(null),00000004,<FFFFFFA6>"));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(XscanExports, StoreRetrieveAndClearCheckTheirArguments) {
  const int handle = Open();
  char empty[] = "";
  char a[] = "a";
  char star[] = "a*";
  std::uint8_t buffer[16];
  std::uint32_t size = sizeof buffer;
  // The calls run while the table is being built, and a braced list is evaluated from left to
  // right, so the order of the rows matters. Storing with id 0 and name a gives
  // KRV_ERR_NO_CROP_AREA before the define row and KRV_ERR_NO_IMAGE after it. Clearing with flags
  // 0 changes from KRV_ERR_NO_MATCH to success in the same way. The refused define has its right
  // edge at 1521, one past the default width of 1520.
  struct Case {
    const char* what;
    int result;
    int expected;
  } cases[] = {
      {"store: id 0 and no names", api_->BiXSCNStoreImage(handle, 0, empty, nullptr, 1), KRV_ERR_PARAM},
      {"store: area 0", api_->BiXSCNStoreImage(handle, 5, a, nullptr, 0), KRV_ERR_PARAM},
      {"store: no crop area yet", api_->BiXSCNStoreImage(handle, 0, a, nullptr, 1), KRV_ERR_NO_CROP_AREA},
      {"store: a name that is no file name", api_->BiXSCNStoreImage(handle, 5, star, nullptr, 1), KRV_ERR_PARAM},
      {"retrieve: id 0 and no names", api_->BiXSCNRetrieveImage(handle, 0, "", "", &size, buffer), KRV_ERR_PARAM},
      {"retrieve: no crop area", api_->BiXSCNRetrieveImage(handle, 5, nullptr, nullptr, &size, buffer), KRV_ERR_NO_MATCH},
      {"clear: flags 8", api_->BiXSCNClearImage(handle, 8, 1, a, "b"), KRV_ERR_PARAM},
      {"clear: bit 0 with id 0", api_->BiXSCNClearImage(handle, 1, 0, a, "b"), KRV_ERR_PARAM},
      {"clear: bit 1 with an empty name1", api_->BiXSCNClearImage(handle, 2, 1, empty, "b"), KRV_ERR_PARAM},
      {"clear: bit 2 with no name2", api_->BiXSCNClearImage(handle, 4, 1, a, nullptr), KRV_ERR_PARAM},
      {"clear: no crop area", api_->BiXSCNClearImage(handle, 0, 0, nullptr, nullptr), KRV_ERR_NO_MATCH},
      {"define: outside the document", api_->BiXSCNDefineCropArea(handle, 2, 1520, 0, 1521, 10), KRV_ERR_PARAM},
      {"define: the whole document", api_->BiXSCNDefineCropArea(handle, 1, 0, 0, 0, 0), KRV_SUCCESS},
      {"store: no scan yet", api_->BiXSCNStoreImage(handle, 0, a, nullptr, 1), KRV_ERR_NO_IMAGE},
      {"retrieve: nothing stored", api_->BiXSCNRetrieveImage(handle, 5, nullptr, nullptr, &size, buffer), KRV_ERR_NO_MATCH},
      {"clear: nothing stored, flags 0", api_->BiXSCNClearImage(handle, 0, 99, star, nullptr), KRV_SUCCESS},
      {"clear: nothing stored, by id", api_->BiXSCNClearImage(handle, 1, 5, nullptr, nullptr), KRV_ERR_NO_MATCH},
  };
  // All calls have already run by now; the loop only compares. In the clear rows, bit 0 needs a
  // nonzero id, bit 1 a nonempty name1 and bit 2 a name2, while 8 lies outside these bits.
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(XscanExports, AModelWithoutTheScannerAnswersNotSupported) {
  // The mode is on here, so the KRV_ERR_NOT_SUPPORT below comes from the model and not from the
  // switch.
  const int handle = Open(true, "RP-Q300");
  std::uint8_t value = 0;
  EXPECT_EQ(api_->BiXSCNGetAutoSize(handle, &value), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiXSCNSetAutoSize(handle, 2), KRV_ERR_PARAM) << "the range before the model";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(XscanExports, TraceLinesShowTheArgumentsAndTheValuesAfterTheCall) {
  const int handle = Open();
  TraceCapture trace;
  // A recognizable start value, because the entry line of a getter shows what the variable held
  // before the call: 1234 going in, 5DC (1500) coming out.
  std::uint16_t cut = 0x1234;
  std::uint16_t width = 0, height = 0;
  EXPECT_EQ(api_->BiXSCNSetCutSize(handle, 1500), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetCutSize(handle, &cut), KRV_SUCCESS);
  EXPECT_EQ(api_->BiXSCNGetDocumentSize(handle, &width, &height), KRV_SUCCESS);
  char front[] = "front";
  EXPECT_EQ(api_->BiXSCNStoreImage(handle, 7, front, nullptr, 0), KRV_ERR_PARAM);
  // The buffer of a retrieve reaches the trace as records of its length, never its bytes.
  std::uint8_t buffer[4] = {'a', 'b', 'c', 'd'};
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(api_->BiXSCNRetrieveImage(handle, 7, "front", nullptr, &size, buffer), KRV_ERR_NO_MATCH);
  // The bytes a to d would appear as 61 62 63 64. The masked record has four 2A, one for each byte
  // of the size passed in, and the comparison adds 0 or 1 per record.
  int masked = 0;
  for (const TraceRecord& r : trace.Records()) {
    EXPECT_EQ(r.text.find("61 62 63 64"), std::string::npos) << r.text;
    masked += r.text.find("4: 2A 2A 2A 2A") != std::string::npos;
  }
  EXPECT_EQ(masked, 2) << "after the entry line and after the exit line";
  EXPECT_EQ(api_->BiXSCNClearImage(handle, 2, 0, front, nullptr), KRV_ERR_NO_MATCH);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  // The switch works only after the close above. It belongs to no printer, so its trace lines have
  // blanks where the others name the port.
  EXPECT_EQ(api_->BiXSCNEnable(1), KRV_SUCCESS);
  // Each line is searched for in all the records, so this proves that it is present but not in
  // which order the lines came. In hexadecimal 05F0 is 1520 and 02A8 is 680, the default document
  // size; FFFFFF24 is KRV_ERR_NO_MATCH, -220.
  for (const char* line : {
           "-> USB004:BiXSCNSetCutSize,00000001,05DC",
           "<- USB004:BiXSCNSetCutSize,00000001,05DC,<00000000>",
           "-> USB004:BiXSCNGetCutSize,00000001,1234",
           "<- USB004:BiXSCNGetCutSize,00000001,5DC,<00000000>", // the cut shown with two digits at least
           "<- USB004:BiXSCNGetDocumentSize,00000001,05F0,02A8,<00000000>",
           "-> USB004:BiXSCNStoreImage,00000001,0007,front,(null),00",
           "<- USB004:BiXSCNStoreImage,00000001,0007,front,(null),00,<FFFFFFA6>",
           "<- USB004:BiXSCNClearImage,00000001,02,0000,front,(null),<FFFFFF24>",
           "->          :BiXSCNEnable,01",
           "<-          :BiXSCNEnable,01,<00000000>",
       }) {
    EXPECT_TRUE(Traced(trace, line)) << line;
  }
}

} // namespace
} // namespace krv::test
