// One table over all the exports: for a call that succeeds, its entry and exit lines character
// by character (the arguments before the call, then after it with the result), and the data
// records that follow each line. Notification lines that the registrations start are not the
// export's own.
#include "control_fixture.h"
#include "idle_targets.h"
#include "support/TestWindows.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krv::test {
namespace {

// A network printer beside the three of the fixture, for the settings only a network port takes.
const std::string kNetworkPort = "ETH005";

// Whose trace name a line carries: nine blanks for no handle.
enum class On { None, Receipt, Presenter, Checks, Network };

// One step of the table. The steps are filled by position as well as by field name, so the order
// of the fields matters and a new field belongs at the end. The two argument strings carry no
// leading comma; the test adds one where a string is not empty.
struct Row {
  const char* name;
  On on;
  // Receives the handle as an argument because the table is built before the open rows have run;
  // the test looks the handle up just before each call.
  std::function<int(ApiLibrary&, int handle)> call;
  std::string before = {};        // the arguments after the handle on the entry line
  // Ignored when `afterCall` is set.
  std::string after = {};         // on the exit line
  // Both record lists are compared in full and in order, so an empty list means that no record may
  // follow that line.
  std::vector<std::string> entryRecords = {};
  std::vector<std::string> exitRecords = {};
  // Checked twice: against the returned value and as the number in angle brackets that ends the
  // exit line.
  int result = KRV_SUCCESS;        // the exports that never succeed give their fixed answer
  // Runs before the trace capture of its row is created, so what it causes stays out of the
  // comparison.
  std::function<void()> prepare = {};            // the state the call needs, set up untraced
  std::function<std::string()> afterCall = {};   // `after`, where it holds a value known only then
  // Optional rather than a plain value because On::None is itself a valid answer, the one for a
  // close. Empty means the same name as on the entry line.
  std::optional<On> exitOn = {};                 // an open or a close changes the trace name
  // With false, the capture must hold no line whatever, not just none of this export.
  bool traced = true;                            // false: the export writes nothing at all
};

// A data record of these bytes as the trace shows it.
std::string RecordOf(const std::string& bytes) {
  // The count is decimal and each byte follows as a blank and two hex digits: the bytes 10 04 01
  // give "3: 10 04 01", and an empty string gives "0:" with nothing behind it.
  std::string text = std::to_string(bytes.size()) + ":";
  // Exactly one blank, two digits and the terminating zero.
  char hex[4];
  // Unsigned on purpose: where plain char is signed, a byte such as EE would be widened to
  // FFFFFFEE and cut by the small buffer to " FF".
  for (unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    text += hex;
  }
  return text;
}
// The same record for one repeated byte: a count of 3 and 'A' give "3: 41 41 41".
std::string RecordOf(std::size_t count, char byte) { return RecordOf(std::string(count, byte)); }

// The cast drops the upper half of a 64-bit address, so only the low 32 bits are compared.
std::string Low32(const void* pointer) { return Hex8(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer))); }
// "%.2X" of a pointer: its low 32 bits with at least two digits.
std::string Low32AtLeast2(const void* pointer) {
  // Room enough for the eight digits a 32-bit value can need. Unlike a fixed eight-digit form,
  // leading zeros are dropped here: low bits of 0x0040AB10 give "40AB10".
  char text[16];
  std::snprintf(text, sizeof text, "%.2X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer)));
  return text;
}

using namespace idle;

// The fixture owns the variables that the calls read and write. They live across the whole table,
// so a value left by one row is what the next row using that variable shows on its entry line
// unless its call sets it again.
class TraceLines : public DeviceOperations {
public:
  // The lines of `name` and the data records right after each, in order.
  static std::vector<std::string> LinesOf(const TraceCapture& trace, const std::string& name) {
    // Filters one capture down to a single export, so notification lines and the records that
    // belong to them do not disturb the comparison.
    std::vector<std::string> out;
    bool keepRecords = false;
    for (const std::string& line : trace.Lines()) {
      // The colon before and the comma after the name make the match exact: BiDirectIO does not
      // pick up the lines of BiDirectIOEx. It also means that a line is found only if something
      // follows the name, be it a handle or an argument.
      const bool exportLine = (line.rfind("-> ", 0) == 0 || line.rfind("<- ", 0) == 0) && line.find(":" + name + ",") != std::string::npos;
      // A record is told from other lines by its leading digit and its colon, as in "3: 10 04 01".
      // The test for an empty line has to come before line[0] is looked at.
      const bool record = !line.empty() && line.find(':') != std::string::npos && line[0] >= '0' && line[0] <= '9';
      if (exportLine || (record && keepRecords)) out.push_back(line);
      // A record leaves the flag alone, so several records in a row all stay with their line. Any
      // other line sets it anew, which drops the records behind a line of someone else.
      if (!record) keepRecords = exportLine;
    }
    return out;
  }
  // The rows capture `this`, and some hold addresses of members in their expected text, so the
  // table must not outlive the fixture.
  std::vector<Row> Rows();
  void TearDown() override {
    // Closes the fourth printer only if it is still open, for instance when a failed check ended
    // the test early. The row that closes it sets the handle to 0, which prevents a second close.
    // This comes before the base's TearDown because it still needs `api_`.
    if (api_ && network_ > 0) api_->BiCloseMonPrinter(network_);
    network_ = 0;
    DeviceOperations::TearDown();
  }
  // Returns a reference so that the open rows can store the new handle through it. On::None would
  // fall through to the network handle; the test therefore passes 0 itself for such rows and does
  // not ask here.
  int& HandleOf(On on) {
    switch (on) {
    case On::Receipt: return receipt_;
    case On::Presenter: return presenter_;
    case On::Checks: return checks_;
    default: return network_;
    }
  }
  static std::string NameOf(On on) {
    switch (on) {
    case On::Receipt: return kReceiptPort;
    case On::Presenter: return kPresenterPort;
    case On::Checks: return kChecksPort;
    case On::Network: return kNetworkPort;
    default: return std::string(9, ' ');
    }
  }
  // The open of a queue: nine blanks and the type on the entry line, the new handle's trace name
  // on the exit line. The handles come in the order of the opens.
  Row Open(const char* queue, On on, int number) {
    // An open returns the new handle, so `number` serves as the expected result, and the opens
    // must stay in the order 1 to 4. As the row has no handle of its own, neither line shows one
    // after the name. The fourth open, for example, ends with "<-
    // ETH005:BiOpenMonPrinter,00000002,Network,<00000004>".
    return {.name = "BiOpenMonPrinter",
            .on = On::None,
            .call = [this, queue, on](ApiLibrary& a, int) { return HandleOf(on) = a.BiOpenMonPrinter(KRV_TYPE_PRINTER, queue); },
            .before = std::string("00000002,") + queue + ",1.0.0.0",
            .after = std::string("00000002,") + queue,
            .result = number,
            .exitOn = on};
  }
  // Waits until a pending read on `port` has been delivered and its port given back.
  void WaitUnlocked(const std::string& port) {
    // Polls every 5 ms, for about five seconds of sleep at most, until the simulated port is no
    // longer locked.
    for (int waited = 0; waited < 5000 && PortOf(port).lockDepth != 0; waited += 5) platform::SleepMs(5);
    // The loop also ends on a timeout, so the state is checked once more. The assertion leaves
    // only this helper; the test notices the failure through HasFatalFailure.
    ASSERT_EQ(PortOf(port).lockDepth, 0u) << "the read on " << port << " did not end";
  }

  // Four different values, so that arguments shown in the wrong order or left unwritten stand out
  // in the lines.
  std::uint8_t b0 = 0x11, b1 = 0x22, b2 = 0x33, b3 = 0x44;
  // The row that uses this expects only the first byte to change, so the other four must keep
  // their values on the exit line.
  std::uint8_t offline[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  std::uint16_t u16 = 0x1234;
  std::uint32_t u32 = 0x12345678;
  // `size` is both input and output in the calls that take it: the room or count offered going in,
  // the count delivered coming out.
  std::uint8_t size = 0, status = 0x5A, detail = 0x6B, minutes = 0;
  std::array<std::uint8_t, 80> buffer{};
  // Handed only to the battery window registration, and empty until then.
  char portName[260] = {};
  InkInformationRecord ink{};
  InkCartridgeRecord cartridge{};
  // Must stay above `dataFile`: members are initialized in the order of their declaration, and
  // that one asks this folder for its path.
  ScratchFolder folder;
  const std::string dataFile = folder.Path() + "/commands.txt";
  TestWindows windows{7, [](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; }};
  // 0 means not open, which is what TearDown goes by.
  int network_ = 0;
  // The check line the reader reads, and as the trace shows it: every digit but the last four
  // masked.
  const std::string line = "T123456789T 0012345678O 1234";
  // As long as the line itself, 28 characters, and the letters and blanks stay in place.
  const std::string lineMasked = "T*********T **********O 1234";
  // Larger than the 30 bytes the call is told about, so a size of 30 stays within the array.
  std::array<std::uint8_t, 64> check{};
  std::uint8_t extra[2] = {0x01, 0x02};
  // 65536 bytes, shown as 00010000 where the whole size is passed.
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(1u << 16);
  // Kept in the fixture rather than in a call, because `afterCall` reads it once the call has
  // returned.
  std::uint32_t imageSize = 0;
  // Five letters and the terminating zero.
  char front[6] = "front";
};

std::vector<Row> TraceLines::Rows() {
  using A = ApiLibrary;
  void* w = windows.Child();
  // Window handles are expected as sixteen digits, of which only the lower eight come from the
  // handle itself; the upper eight are fixed at zero.
  const std::string W = "00000000" + Low32(w);
  // A local, so the two `prepare` steps that need it capture it by value; a reference would dangle
  // once this function has returned.
  const std::u16string checks = PipeAddress(kChecksPort);
  // The order is part of the test. The opens supply the handles for later rows, getters read back
  // what the setters above them stored, and reads deliver to the window registered just before.
  // Expected strings, addresses included, are fixed here before any call is made, so each call has
  // to put its variables into the state its entry line describes.
  return {
      // ---- Without a handle, and the opens: the extended-scanner mode is turned on before any
      // printer is open.
      {"BiXSCNEnable", On::None, [](A& a, int) { return a.BiXSCNEnable(0); }, "00", "00"},
      {"BiSetDefaultEchoTime", On::None, [](A& a, int) { return a.BiSetDefaultEchoTime(3, 500); }, "03,01F4", "03,01F4"},
      Open("Receipt", On::Receipt, 1),
      Open("Presenter", On::Presenter, 2),
      Open("Checks", On::Checks, 3),
      Open("Network", On::Network, 4),
      // ---- Status
      {"BiGetStatus", On::Receipt, [this](A& a, int h) { return a.BiGetStatus(h, &u32); }, "12345678", "00000000"},
      {"BiGetExtendStatus", On::Receipt, [this](A& a, int h) { return a.BiGetExtendStatus(h, &u16); }, "1234", "0000"},
      {"BiGetOfflineCode", On::Receipt, [this](A& a, int h) { return a.BiGetOfflineCode(h, offline); }, "A1 A2 A3 A4 A5",
       "00 A2 A3 A4 A5"},
      {"BiGetInkStatus", On::Checks,
       [this](A& a, int h) {
         // Set again because the extended status row has left 0 in it.
         u16 = 0x1234;
         return a.BiGetInkStatus(h, &u16);
       },
       "1234", "0000"},
      {"BiGetRealStatus", On::Receipt,
       [this](A& a, int h) {
         // The first status row has already overwritten the initial value with 0.
         u32 = 0x12345678;
         return a.BiGetRealStatus(h, &u32);
       },
       "12345678", "00000000"},
      {"BiSetStatusBackFunction", On::Receipt, [](A& a, int h) { return a.BiSetStatusBackFunction(h, OnStatus); },
       Low32(reinterpret_cast<void*>(&OnStatus)), Low32(reinterpret_cast<void*>(&OnStatus))},
      {"BiCancelStatusBack", On::Receipt, [](A& a, int h) { return a.BiCancelStatusBack(h); }, "", ""},
      {"BiSetStatusBackFunctionEx", On::Receipt, [](A& a, int h) { return a.BiSetStatusBackFunctionEx(h, OnStatusEx); },
       Low32(reinterpret_cast<void*>(&OnStatusEx)) + ",USB002", Low32(reinterpret_cast<void*>(&OnStatusEx)) + ",USB002"},
      {"BiCancelStatusBack", On::Receipt, [](A& a, int h) { return a.BiCancelStatusBack(h); }, "", ""},
      // The window forms: the caller's value, then the first value posted (not the variable's address).
      {"BiSetStatusBackWnd", On::Receipt,
       [this, w](A& a, int h) {
         // Cleared by the real status row. The lines show the value behind the pointer, so it must
         // be known before the call.
         u32 = 0x12345678;
         return a.BiSetStatusBackWnd(h, w, &u32);
       },
       W + ",12345678", W + ",00000000"},
      {"BiCancelStatusBack", On::Receipt, [](A& a, int h) { return a.BiCancelStatusBack(h); }, "", ""},
      {"BiSetInkStatusBackFunction", On::Checks, [](A& a, int h) { return a.BiSetInkStatusBackFunction(h, OnInk); },
       Low32(reinterpret_cast<void*>(&OnInk)), Low32(reinterpret_cast<void*>(&OnInk))},
      {"BiCancelInkStatusBack", On::Checks, [](A& a, int h) { return a.BiCancelInkStatusBack(h); }, "", ""},
      {"BiSetInkStatusBackFunctionEx", On::Checks, [](A& a, int h) { return a.BiSetInkStatusBackFunctionEx(h, OnInkEx); },
       Low32(reinterpret_cast<void*>(&OnInkEx)) + ",USB004", Low32(reinterpret_cast<void*>(&OnInkEx)) + ",USB004"},
      {"BiCancelInkStatusBack", On::Checks, [](A& a, int h) { return a.BiCancelInkStatusBack(h); }, "", ""},
      {"BiSetInkStatusBackWnd", On::Checks,
       [this, w](A& a, int h) {
         // The same 16-bit variable appears with four digits in BiGetInkStatus but with eight
         // here, hence 00001234.
         u16 = 0x1234;
         return a.BiSetInkStatusBackWnd(h, w, &u16);
       },
       W + ",00001234", W + ",00000000"},
      {"BiCancelInkStatusBack", On::Checks, [](A& a, int h) { return a.BiCancelInkStatusBack(h); }, "", ""},
      {"BiSetPresenterEventBackFunction", On::Presenter,
       [](A& a, int h) { return a.BiSetPresenterEventBackFunction(h, OnPresenter); }, Low32(reinterpret_cast<void*>(&OnPresenter)),
       Low32(reinterpret_cast<void*>(&OnPresenter))},
      {"BiCancelPresenterEventBack", On::Presenter, [](A& a, int h) { return a.BiCancelPresenterEventBack(h); }, "", ""},
      // "%.2X" of the function: at least two digits of its low 32 bits.
      {"BiSetPresenterEventBackFunctionEx", On::Presenter,
       [](A& a, int h) { return a.BiSetPresenterEventBackFunctionEx(h, OnPresenterEx); },
       Low32AtLeast2(reinterpret_cast<void*>(&OnPresenterEx)) + ",USB003",
       Low32AtLeast2(reinterpret_cast<void*>(&OnPresenterEx)) + ",USB003"},
      {"BiCancelPresenterEventBack", On::Presenter, [](A& a, int h) { return a.BiCancelPresenterEventBack(h); }, "", ""},
      {"BiSetPresenterEventBackWnd", On::Presenter,
       [this, w](A& a, int h) {
         // The value is expected unchanged on exit. The battery status row below counts on that:
         // it sets nothing itself and expects 11 and 22 on entry, so a row put in between must not
         // alter b0 or b1.
         b0 = 0x11;
         return a.BiSetPresenterEventBackWnd(h, w, &b0);
       },
       W + ",00000011", W + ",00000011"},
      {"BiCancelPresenterEventBack", On::Presenter, [](A& a, int h) { return a.BiCancelPresenterEventBack(h); }, "", ""},
      {"BiGetBatteryStatus", On::Presenter, [this](A& a, int h) { return a.BiGetBatteryStatus(h, &b0, &b1); }, "11,22", "00,00"},
      {"BiSetBatteryStatusBackFunctionEx", On::Presenter,
       [](A& a, int h) { return a.BiSetBatteryStatusBackFunctionEx(h, OnBatteryEx); },
       Low32(reinterpret_cast<void*>(&OnBatteryEx)) + ",USB003", Low32(reinterpret_cast<void*>(&OnBatteryEx)) + ",USB003"},
      {"BiCancelBatteryStatusBack", On::Presenter, [](A& a, int h) { return a.BiCancelBatteryStatusBack(h); }, "", ""},
      {"BiSetBatteryStatusBackWndEx", On::Presenter,
       [this, w](A& a, int h) {
         // The battery status row has set both bytes to 0. `portName` is still empty at this
         // point, yet the entry line already names the port, so that text is not taken from the
         // caller's buffer.
         b0 = 0x11;
         b1 = 0x22;
         return a.BiSetBatteryStatusBackWndEx(h, w, &b0, &b1, portName);
       },
       W + ",11,22,USB003", W + ",00,00,USB003"},
      {"BiCancelBatteryStatusBack", On::Presenter, [](A& a, int h) { return a.BiCancelBatteryStatusBack(h); }, "", ""},
      // ---- Device control
      {"BiCancelError", On::Receipt, [](A& a, int h) { return a.BiCancelError(h); }, "", ""},
      {"BiResetCounter", On::Receipt, [](A& a, int h) { return a.BiResetCounter(h, 20); }, "0014", "0014"},
      {"BiGetCounter", On::Receipt,
       [this](A& a, int h) {
         // The counter's number appears in hex, 20 as 0014, while its value is padded to ten
         // digits.
         u32 = 7;
         return a.BiGetCounter(h, 20, &u32);
       },
       "0014,0000000007", "0014,0000000000"},
      {"BiOpenDrawer", On::Receipt, [](A& a, int h) { return a.BiOpenDrawer(h, 2, 8); }, "02,08", "02,08"},
      {"BiGetPrnCapability", On::Receipt,
       [this](A& a, int h) {
         // Three bytes are offered and one comes back, so the entry record has three bytes and the
         // exit record a single one.
         size = 3;
         // A known filler, since the entry record shows the buffer before the call has written to
         // it.
         buffer.fill(0xEE);
         return a.BiGetPrnCapability(h, 2, &size, buffer.data());
       },
       "02,03,[]", "02,01,[]", {"3: EE EE EE"}, {"1: 02"}},
      {"BiLockPrinter", On::Receipt, [](A& a, int h) { return a.BiLockPrinter(h, 100); }, "00000064", "00000064"},
      {"BiUnlockPrinter", On::Receipt, [](A& a, int h) { return a.BiUnlockPrinter(h); }, "", ""},
      {"BiCheckPrint", On::Receipt,
       [this](A& a, int h) {
         // The battery rows left 0 here. The call is refused, and the exit line must repeat the
         // caller's 11 unchanged.
         b0 = 0x11;
         return a.BiCheckPrint(h, &b0);
       },
       "11", "11", {}, {}, KRV_ERR_NOT_SUPPORT},
      {"BiResetPrinter", On::Receipt, [](A& a, int h) { return a.BiResetPrinter(h); }, "", ""},
      {"BiForceResetPrinter", On::Receipt, [](A& a, int h) { return a.BiForceResetPrinter(h); }, "", ""},
      // ---- Ink
      {"BiGetInkInformation", On::Checks,
       [this](A& a, int h) {
         // An empty record gives zeros and empty texts on the entry line. The address in front of
         // them is that of the member, so it is the same on both lines.
         ink = InkInformationRecord{};
         return a.BiGetInkInformation(h, &ink);
       },
       Low32(&ink) + ",00,,00,,", Low32(&ink) + ",3C,2107,01,ZNC22B(K),KRVINK0001"},
      {"BiGetInkCartridgeStatus", On::Checks,
       [this](A& a, int h) {
         // Starts from an empty record, so every value on the exit line that is not zero or blank
         // was put there by the call.
         cartridge = InkCartridgeRecord{};
         return a.BiGetInkCartridgeStatus(h, &cartridge);
       },
       "0000,0000,0000,0000,0000,00000000,00,0000,0000,0000,00,00,,00,00,00,00,00,00,00,",
       "04B0,0320,0000,0000,0000,00000001,00,012C,0000,0000,00,00,2107040930,00,00,00,00,00,00,01,KRVINK0001"},
      {"BiGetInkCartrigeStatus", On::Checks,
       [this](A& a, int h) {
         // The same call under its second spelling. The record still holds the result of the row
         // above and must be emptied, or the entry line would show the old values.
         cartridge = InkCartridgeRecord{};
         return a.BiGetInkCartrigeStatus(h, &cartridge);
       },
       "0000,0000,0000,0000,0000,00000000,00,0000,0000,0000,00,00,,00,00,00,00,00,00,00,",
       "04B0,0320,0000,0000,0000,00000001,00,012C,0000,0000,00,00,2107040930,00,00,00,00,00,00,01,KRVINK0001"},
      // ---- Direct input and output
      {"BiDirectIOEx", On::Receipt,
       [](A& a, int h) {
         // Three bytes go out and nothing is asked back. The null read buffer with a length of 0
         // still gets a record of its own, "0:", on both lines.
         const std::uint8_t bytes[] = {0x10, 0x04, 0x01};
         std::uint32_t length = 0;
         return a.BiDirectIOEx(h, 3, bytes, &length, nullptr, 100, 0, 1);
       },
       "00000003,[],00000000,[],00000064,00000000,01", "00000003,[],00000000,[],00000064,00000000,01", {"3: 10 04 01", "0:"},
       {"3: 10 04 01", "0:"}},
      {"BiDirectIO", On::Receipt,
       [](A& a, int h) {
         // The same exchange with an 8-bit read length. The lines differ in width too: 03 and 00
         // for the lengths, but eight digits for the last argument, where the Ex form shows two.
         const std::uint8_t bytes[] = {0x10, 0x04, 0x01};
         std::uint8_t length = 0;
         return a.BiDirectIO(h, 3, bytes, &length, nullptr, 100, 1);
       },
       "03,[],00,[],00000064,00000001", "03,[],00,[],00000064,00000001", {"3: 10 04 01", "0:"}, {"3: 10 04 01", "0:"}},
      // ---- Data files (on a printer without a check reader: the records in the clear)
      {"BiSendDataFile", On::Receipt,
       [this](A& a, int h) {
         // The temporary stream is destroyed at the end of this statement, which flushes and
         // closes the file before the export opens it. Binary mode keeps the newline a single
         // byte. The row after this one asks for the same name, TYPE, so the two belong together.
         std::ofstream(dataFile, std::ios::binary) << "TYPE=1D 49 02\n";
         return a.BiSendDataFile(h, dataFile.c_str());
       },
       dataFile, dataFile},
      {"BiDirectSendRead", On::Receipt,
       [this](A& a, int h) {
         // Four bytes are offered and one is returned, so the length goes from 00000004 to
         // 00000001 and the record shrinks with it.
         std::uint32_t length = 4;
         buffer.fill(0xEE);
         return a.BiDirectSendRead(h, "TYPE", "Ptr Info Byte", &length, buffer.data(), 1000, 0);
       },
       "TYPE,Ptr Info Byte,00000004,[],000003E8,00000000", "TYPE,Ptr Info Byte,00000001,[],000003E8,00000000",
       {"4: EE EE EE EE"}, {"1: 02"}},
      // ---- Settings
      {"BiSetMonInterval", On::Receipt, [](A& a, int h) { return a.BiSetMonInterval(h, 100, 200); }, "0064,00C8", "0064,00C8"},
      {"BiSetMonEtherInterval", On::Network, [](A& a, int h) { return a.BiSetMonEtherInterval(h, 5); }, "0005", "0005"},
      {"BiSetEtherEchoTime", On::Network, [](A& a, int h) { return a.BiSetEtherEchoTime(h, 3, 700); }, "03,02BC", "03,02BC"},
      {"BiSetReadWaitTimeOut", On::Checks, [](A& a, int h) { return a.BiSetReadWaitTimeOut(h, 30); }, "001E", "001E"},
      // ---- Peripherals
      {"BiEjectSheet", On::Presenter, [](A& a, int h) { return a.BiEjectSheet(h); }, "", ""},
      {"BiRetractSheet", On::Presenter, [](A& a, int h) { return a.BiRetractSheet(h); }, "", ""},
      {"BiSetPresenterTimeOut", On::Presenter, [](A& a, int h) { return a.BiSetPresenterTimeOut(h, 5, 1); }, "05,01", "05,01"},
      {"BiPreparePaperChange", On::Presenter, [](A& a, int h) { return a.BiPreparePaperChange(h); }, "", ""},
      {"BiStampImprint", On::Checks, [](A& a, int h) { return a.BiStampImprint(h); }, "", ""},
      // ---- Check reader
      {"BiMICRSetReadBackFunction", On::Checks,
       [this](A& a, int h) {
         // The size decides how much of the 80 bytes is shown: 3 gives "3: 41 41 41".
         size = 3;
         std::fill(buffer.begin(), buffer.end(), 0x41);
         return a.BiMICRSetReadBackFunction(h, OnReadBack, &size, buffer.data(), &status, &detail);
       },
       Low32(reinterpret_cast<void*>(&OnReadBack)) + ",03,[],5A,6B", Low32(reinterpret_cast<void*>(&OnReadBack)) + ",03,[],5A,6B",
       {"3: 41 41 41"}, {"3: 41 41 41"}},
      {"BiMICRCancelReadBack", On::Checks, [](A& a, int h) { return a.BiMICRCancelReadBack(h); }, "", ""},
      {"BiMICRSetReadBackFunctionEx", On::Checks,
       [this](A& a, int h) {
         // The buffer is not filled again; it still holds the 41 of the previous registration.
         size = 1;
         return a.BiMICRSetReadBackFunctionEx(h, OnReadBackEx, &size, buffer.data(), &status, &detail);
       },
       Low32(reinterpret_cast<void*>(&OnReadBackEx)) + ",01,[],5A,6B,USB004",
       Low32(reinterpret_cast<void*>(&OnReadBackEx)) + ",01,[],5A,6B,USB004", {"1: 41"}, {"1: 41"}},
      {"BiMICRCancelReadBack", On::Checks, [](A& a, int h) { return a.BiMICRCancelReadBack(h); }, "", ""},
      {"BiMICRSetReadBackWnd", On::Checks,
       [this, w](A& a, int h) {
         // A size of 0 gives the record "0:". This registration stays in force for the check read
         // that follows, until the cancel below it.
         size = 0;
         return a.BiMICRSetReadBackWnd(h, w, &size, buffer.data(), &status, &detail);
       },
       W + ",00,[],5A,6B", W + ",00,[],5A,6B", {"0:"}, {"0:"}},
      // A check read, its check put in only once the export has returned (so no delivery line
      // comes between the export's own), delivered to the window and then read again: the line
      // masked in its record.
      {"BiMICRReadCheck", On::Checks, [](A& a, int h) { return a.BiMICRReadCheck(h, 0, 15); }, "00,0F", "00,0F"},
      {.name = "BiMICRRetransmissionCheckData",
       .on = On::Checks,
       .call =
           [this](A& a, int h) {
             // Offers 30 bytes, 1E, and expects 1C back, the 28 characters of the check line. The
             // exit record is therefore 28 bytes long, and the filler behind it does not show.
             size = 30;
             status = 0x5A, detail = 0x6B;
             check.fill(0x41);
             return a.BiMICRRetransmissionCheckData(h, &size, check.data(), &status, &detail, 1000);
           },
       .before = "1E,[],5A,6B,000003E8",
       .after = "1C,[],00,00,000003E8",
       .entryRecords = {RecordOf(30, 'A')},
       .exitRecords = {RecordOf(lineMasked)},
       .prepare =
           [this, checks] {
             // The read was started by the row above and is still waiting for a check. The wait
             // afterwards makes sure it has been delivered before the line is asked for again. A
             // failed assertion leaves only this lambda, so the test checks for it separately.
             ASSERT_EQ(sim_->InsertCheck(checks, line), 0u);
             WaitUnlocked(kChecksPort);
           }},
      {"BiMICRCancelReadBack", On::Checks, [](A& a, int h) { return a.BiMICRCancelReadBack(h); }, "", ""},
      {"BiMICRSelectDataHandling", On::Checks, [](A& a, int h) { return a.BiMICRSelectDataHandling(h, 1, 0, 1); }, "01,00,01",
       "01,00,01"},
      {"BiMICRCleaning", On::Checks, [](A& a, int h) { return a.BiMICRCleaning(h); }, "", ""},
      {"BiMICRLoadCheck", On::Checks, [](A& a, int h) { return a.BiMICRLoadCheck(h); }, "", ""},
      {"BiMICREjectCheck", On::Checks, [](A& a, int h) { return a.BiMICREjectCheck(h); }, "", ""},
      {"BiMICRCancelWaitCheckInsertion", On::Checks, [](A& a, int h) { return a.BiMICRCancelWaitCheckInsertion(h); }, "", ""},
      {"BiMICRCancelWaitChaeckInsertion", On::Checks, [](A& a, int h) { return a.BiMICRCancelWaitChaeckInsertion(h); }, "", ""},
      {"BiMICRGetStatus", On::Checks,
       [this](A& a, int h) {
         // The repeated read above has left 0 in it.
         status = 0x5A;
         return a.BiMICRGetStatus(h, &status);
       },
       "5A", "00"},
      {"BiGetType", On::Receipt,
       [this](A& a, int h) {
         b0 = 0x11, b1 = 0x22, b2 = 0x33, b3 = 0x44;
         return a.BiGetType(h, &b0, &b1, &b2, &b3);
       },
       "11,22,33,44", "02,00,02,01"},
      {"BiAutoPowerOffTime", On::Presenter,
       [this](A& a, int h) {
         // Passed by address and expected unchanged: 10 shows as 0A on both lines.
         minutes = 10;
         return a.BiAutoPowerOffTime(h, 1, &minutes);
       },
       "01,0A", "01,0A"},
      // ---- Scanner settings
      {"BiSCNSelectScanUnit", On::Checks, [](A& a, int h) { return a.BiSCNSelectScanUnit(h, '0'); }, "30", "30"},
      {"BiSCNSetImageFormat", On::Checks, [](A& a, int h) { return a.BiSCNSetImageFormat(h, 4); }, "04", "04"},
      {"BiSCNGetImageFormat", On::Checks,
       [this](A& a, int h) {
         // Reads back the 4 that the row above has set.
         b0 = 0x11;
         return a.BiSCNGetImageFormat(h, &b0);
       },
       "11", "04"},
      {"BiSCNSetImageQuality", On::Checks, [](A& a, int h) { return a.BiSCNSetImageQuality(h, 8, -2, 0, '1'); },
       "08,FFFFFFFE,00,31", "08,FFFFFFFE,00,31"},
      {"BiSCNGetImageQuality", On::Checks,
       [this](A& a, int h) {
         // The second value is signed. 0x22 shows as two digits, but the -2 set above comes back
         // widened to FFFFFFFE. The third value was set to 0 and is expected to read back as C8,
         // that is 200.
         std::int8_t second = 0x22;
         b0 = 0x11, b2 = 0x33, b3 = 0x44;
         return a.BiSCNGetImageQuality(h, &b0, &second, &b2, &b3);
       },
       "11,22,33,44", "08,FFFFFFFE,C8,31"},
      {"BiSCNSetCroppingArea", On::Checks, [](A& a, int h) { return a.BiSCNSetCroppingArea(h, 1, 0, 0, 20, 10); }, "01,00,00,14,0A",
       "01,00,00,14,0A"},
      {"BiSCNGetCroppingArea", On::Checks,
       [this](A& a, int h) {
         // Eight bytes of room on entry and one area on exit, the one defined just above. The exit
         // line is expected without a data record.
         u16 = 8;
         buffer.fill(0xEE);
         return a.BiSCNGetCroppingArea(h, &u16, buffer.data());
       },
       "0008,[]", "0001,[]", {"8: EE EE EE EE EE EE EE EE"}},
      {"BiSCNSetScanArea", On::Checks, [](A& a, int h) { return a.BiSCNSetScanArea(h, 1, 2, 200, 150); }, "01,02,C8,96",
       "01,02,C8,96"},
      {"BiSCNGetScanArea", On::Checks,
       [this](A& a, int h) {
         // The area set above returns as its hex digits: 200 as C8 and 150 as 96.
         b0 = 0x11, b1 = 0x22, b2 = 0x33, b3 = 0x44;
         return a.BiSCNGetScanArea(h, &b0, &b1, &b2, &b3);
       },
       "11,22,33,44", "01,02,C8,96"},
      // One face only: every valid call on an open handle is refused.
      {"BiSCNSelectScanFace", On::Checks, [](A& a, int h) { return a.BiSCNSelectScanFace(h, 1); }, "01", "01", {}, {},
       KRV_ERR_NOT_SUPPORT},
      {"BiSCNDeleteCroppingArea", On::Checks, [](A& a, int h) { return a.BiSCNDeleteCroppingArea(h, 1); }, "01", "01"},
      {"BiSCNGetClampStatus", On::Checks,
       [this](A& a, int h) {
         b0 = 0x11;
         return a.BiSCNGetClampStatus(h, &b0);
       },
       "11", "00"},
      {"BiSCNGetClumpStatus", On::Checks,
       [this](A& a, int h) {
         // Both spellings read into the same byte, and the first has left 0 there.
         b0 = 0x11;
         return a.BiSCNGetClumpStatus(h, &b0);
       },
       "11", "00"},
      {"BiSCNGetImageRemainingCapacity", On::Checks,
       [this](A& a, int h) {
         // Shown without padding, so 0x1234 has four digits and the result 800000 has six.
         u32 = 0x1234;
         return a.BiSCNGetImageRemainingCapacity(h, &u32);
       },
       "1234", "800000"},
      {"BiSCNSetReadBackFunction", On::Checks,
       [this](A& a, int h) {
         // The buffer was last filled with EE for the cropping areas, yet the records show 2A, the
         // character '*', for each byte: image data does not appear in the trace.
         u32 = 3;
         b0 = 0x11, status = 0x5A, detail = 0x6B;
         return a.BiSCNSetReadBackFunction(h, OnReadBack, &u32, buffer.data(), &b0, &status, &detail);
       },
       Low32(reinterpret_cast<void*>(&OnReadBack)) + ",00000003,[],11,5A,6B", Low32(reinterpret_cast<void*>(&OnReadBack)) + ",00000003,[],11,5A,6B",
       {"3: 2A 2A 2A"}, {"3: 2A 2A 2A"}},
      {"BiSCNCancelReadBack", On::Checks, [](A& a, int h) { return a.BiSCNCancelReadBack(h); }, "", ""},
      {"BiSCNSetReadBackFunctionEx", On::Checks,
       [this](A& a, int h) {
         u32 = 1;
         b0 = 0x11, status = 0x5A, detail = 0x6B;
         return a.BiSCNSetReadBackFunctionEx(h, OnReadBackEx, &u32, buffer.data(), &b0, &status, &detail);
       },
       Low32(reinterpret_cast<void*>(&OnReadBackEx)) + ",00000001,[],11,5A,6B,USB004",
       Low32(reinterpret_cast<void*>(&OnReadBackEx)) + ",00000001,[],11,5A,6B,USB004", {"1: 2A"}, {"1: 2A"}},
      {"BiSCNCancelReadBack", On::Checks, [](A& a, int h) { return a.BiSCNCancelReadBack(h); }, "", ""},
      {"BiSCNSetReadBackWnd", On::Checks,
       [this, w](A& a, int h) {
         // This registration remains for the scan below and is cancelled only after the image has
         // been deleted.
         u32 = 0;
         b0 = 0x11, status = 0x5A, detail = 0x6B;
         return a.BiSCNSetReadBackWnd(h, w, &u32, buffer.data(), &b0, &status, &detail);
       },
       W + ",00000000,[],11,5A,6B", W + ",00000000,[],11,5A,6B", {"0:"}, {"0:"}},
      // A scan, its document put in once the export has returned, delivered to the window and
      // kept by the library (the extended scanner takes it in too), read again from the copy (the
      // image shown as '*' only), then deleted.
      {"BiSCNReadImage", On::Checks, [this](A& a, int h) { return a.BiSCNReadImage(h, 5, 1, 0, 2, extra, '0'); },
       "0005,01,00,02,[],30", "0005,01,00,02,[],30", {"2: 01 02"}, {"2: 01 02"}},
      {.name = "BiSCNRetransmissionImage",
       .on = On::Checks,
       .call =
           [this](A& a, int h) {
             // Only 16 bytes are offered although the buffer is far larger, which keeps both
             // records at sixteen stars. The size on the exit line is read from the variable after
             // the call, so the row checks that the trace agrees with what the caller received,
             // not that it is a certain number.
             imageSize = 16;
             b0 = 0x11, status = 0x5A, detail = 0x6B;
             return a.BiSCNRetransmissionImage(h, 5, &imageSize, image.data(), &b0, &status, &detail, 1000);
           },
       .before = "0005,00000010,[],11,5A,6B,000003E8",
       .entryRecords = {RecordOf(16, '*')},
       .exitRecords = {RecordOf(16, '*')},
       .prepare =
           [this, checks] {
             // Completes the scan started by the row above. Only after the port is free again can
             // image 5 be asked for a second time.
             ASSERT_EQ(sim_->InsertDocument(checks, "1001"), 0u);
             WaitUnlocked(kChecksPort);
           },
       .afterCall = [this] { return "0005," + Hex8(imageSize) + ",[],00,40,00,000003E8"; }},
      {"BiSCNDeleteImage", On::Checks, [](A& a, int h) { return a.BiSCNDeleteImage(h, 5); }, "0005", "0005"},
      {"BiSCNCancelReadBack", On::Checks, [](A& a, int h) { return a.BiSCNCancelReadBack(h); }, "", ""},
      {"BiSCNPreScan", On::Checks,
       [this](A& a, int h) {
         // The second value is signed, as in the image quality row, but a positive 0x22 and a 0
         // both show as two digits.
         std::int8_t second = 0x22;
         b0 = 0x11;
         return a.BiSCNPreScan(h, &b0, &second);
       },
       "11,22", "00,00"},
      {"BiSCNClampPaper", On::Checks, [](A& a, int h) { return a.BiSCNClampPaper(h); }, "", ""},
      {"BiSCNClumpPaper", On::Checks, [](A& a, int h) { return a.BiSCNClumpPaper(h); }, "", ""},
      {"BiSCNGetImageList", On::Checks,
       [this](A& a, int h) {
         // Counts 16-bit entries, not bytes: 2 gives an entry record of four bytes. The count
         // comes back as 0 because image 5 was deleted further up, so this row has to stay below
         // that one.
         u16 = 2;
         buffer.fill(0xEE);
         return a.BiSCNGetImageList(h, &u16, reinterpret_cast<std::uint16_t*>(buffer.data()));
       },
       "0002,[]", "0000,[]", {"4: EE EE EE EE"}, {"0:"}},
      {.name = "BiSCNMICRFunction",
       .on = On::Checks,
       .call = [](A& a, int h) { return a.BiSCNMICRFunction(h, 0, nullptr); },
       .result = KRV_ERR_NOT_SUPPORT,
       .traced = false},
      {"BiSCNMICRCancelFunction", On::Checks, [](A& a, int h) { return a.BiSCNMICRCancelFunction(h, 7); }, "0007", "0007", {}, {},
       KRV_ERR_NOT_SUPPORT},
      // ---- Extended scanner, its mode turned on before the printers were opened
      {"BiXSCNSetAutoSize", On::Checks, [](A& a, int h) { return a.BiXSCNSetAutoSize(h, 1); }, "01", "01"},
      {"BiXSCNGetAutoSize", On::Checks,
       [this](A& a, int h) {
         b0 = 0x11;
         return a.BiXSCNGetAutoSize(h, &b0);
       },
       "11", "01"},
      {"BiXSCNSetCutSize", On::Checks, [](A& a, int h) { return a.BiXSCNSetCutSize(h, 300); }, "012C", "012C"},
      {"BiXSCNGetCutSize", On::Checks,
       [this](A& a, int h) {
         // The getter does not pad: 300 comes back as 12C, where the setter above shows 012C.
         u16 = 0x11;
         return a.BiXSCNGetCutSize(h, &u16);
       },
       "11", "12C"},
      {"BiXSCNSetRotate", On::Checks, [](A& a, int h) { return a.BiXSCNSetRotate(h, 1); }, "01", "01"},
      {"BiXSCNGetRotate", On::Checks,
       [this](A& a, int h) {
         b0 = 0x11;
         return a.BiXSCNGetRotate(h, &b0);
       },
       "11", "01"},
      {"BiXSCNSetDocumentSize", On::Checks, [](A& a, int h) { return a.BiXSCNSetDocumentSize(h, 1000, 500); }, "03E8,01F4", "03E8,01F4"},
      {"BiXSCNGetDocumentSize", On::Checks,
       [this](A& a, int h) {
         // Both sizes are padded to four digits here, on entry as well: 0011 and 0022, then 1000
         // as 03E8 and 500 as 01F4.
         std::uint16_t width = 0x11;
         u16 = 0x22;
         return a.BiXSCNGetDocumentSize(h, &width, &u16);
       },
       "0011,0022", "03E8,01F4"},
      {"BiXSCNGetMaxCropAreas", On::Checks,
       [this](A& a, int h) {
         b0 = 0x11;
         return a.BiXSCNGetMaxCropAreas(h, &b0);
       },
       "11", "FF"},
      {"BiXSCNDefineCropArea", On::Checks, [](A& a, int h) { return a.BiXSCNDefineCropArea(h, 2, 0, 0, 100, 50); },
       "02,0000,0000,0064,0032", "02,0000,0000,0064,0032"},
      // A crop of the image the scan above took in: stored, read back (as '*' only), cleared.
      {"BiXSCNStoreImage", On::Checks, [this](A& a, int h) { return a.BiXSCNStoreImage(h, 5, front, nullptr, 2); },
       "0005,front,(null),02", "0005,front,(null),02"},
      {.name = "BiXSCNRetrieveImage",
       .on = On::Checks,
       .call =
           [this](A& a, int h) {
             // Offers the whole 65536 bytes, but the record is expected to stop at 256. The exit
             // line ends with the size and has no "[]" for the data, although its record still
             // follows.
             imageSize = static_cast<std::uint32_t>(image.size());
             return a.BiXSCNRetrieveImage(h, 5, front, nullptr, &imageSize, image.data());
           },
       .before = "0005,front,(null),00010000,[]",
       .entryRecords = {RecordOf(256, '*')},
       .exitRecords = {RecordOf(256, '*')},
       .afterCall = [this] { return "0005,front,(null)," + Hex8(imageSize); }},
      {"BiXSCNClearImage", On::Checks, [this](A& a, int h) { return a.BiXSCNClearImage(h, 2, 0, front, nullptr); },
       "02,0000,front,(null)", "02,0000,front,(null)"},
      {"BiXSCNGetRemainingImages", On::Checks,
       [this](A& a, int h) {
         b0 = 0x11;
         return a.BiXSCNGetRemainingImages(h, &b0);
       },
       "11", "FF"},
      {.name = "BiCloseMonPrinter",
       .on = On::Network,
       .call =
           [this](A& a, int h) {
             // The handle is forgotten only if the close succeeded; otherwise TearDown tries
             // again. The exit line has nine blanks for the name but still carries the handle's
             // number, as that depends on the row's entry side.
             const int result = a.BiCloseMonPrinter(h);
             if (result == KRV_SUCCESS) network_ = 0;
             return result;
           },
       .exitOn = On::None},
      // Last: the printer is off afterwards.
      {"BiPowerOff", On::Presenter, [](A& a, int h) { return a.BiPowerOff(h); }, "", ""},
  };
}

// One test for the whole table because the rows build on each other's state and cannot run alone.
TEST_F(TraceLines, EachExportsEntryAndExitLinesAndTheirRecords) {
  AddPrinters();
  AddPrinter("Network", "RP-Q300", kNetworkPort).Port(u"NET");
  Load();
  // The rows hold their actions as functions, so building the table calls none of the exports.
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    if (row.prepare) row.prepare();
    // An assertion that fails inside `prepare` returns only from there. Without this check the
    // call would run in a state it was not written for, and a read could be left waiting.
    if (HasFatalFailure()) return;
    // Looked up anew for each row, since the open rows fill in the handles while the table runs.
    const int handle = row.on == On::None ? 0 : HandleOf(row.on);
    // A fresh capture for each row, begun after `prepare` and before the call.
    TraceCapture trace;
    // A wrong result ends the test, because later rows need what this call should have set up.
    ASSERT_EQ(row.call(*api_, handle), row.result);
    if (!row.traced) {
      EXPECT_EQ(trace.Lines(), std::vector<std::string>{});
      continue;
    }
    // The exports without a handle show none, only their arguments.
    std::string number;
    // A row on the network printer, for instance, begins with "->
    // ETH005:BiSetMonEtherInterval,00000004,0005", where 00000004 is this part.
    if (row.on != On::None) number.append(",").append(Hex8(static_cast<std::uint32_t>(handle)));
    // Must come after the call: `afterCall` reads variables that the call has written.
    const std::string after = row.afterCall ? row.afterCall() : row.after;
    std::vector<std::string> expected = {"-> " + NameOf(row.on) + ":" + row.name + number + (row.before.empty() ? "" : "," + row.before)};
    expected.insert(expected.end(), row.entryRecords.begin(), row.entryRecords.end());
    // The result is shown as an unsigned 32-bit number, so a negative one would appear in two's
    // complement, -1 as FFFFFFFF.
    expected.push_back("<- " + NameOf(row.exitOn.value_or(row.on)) + ":" + row.name + number + (after.empty() ? "" : "," + after) +
                       ",<" + Hex8(static_cast<std::uint32_t>(row.result)) + ">");
    expected.insert(expected.end(), row.exitRecords.begin(), row.exitRecords.end());
    // Compares the whole list, so a missing, extra or misplaced line or record fails too. A
    // difference here does not stop the table, as the state for the next rows is already in place.
    EXPECT_EQ(LinesOf(trace, row.name), expected);
  }
}

} // namespace
} // namespace krv::test
