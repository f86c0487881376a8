// The magnetic-ink line in the trace, by every way it can reach a data record: the read-back
// sent as raw bytes through each direct-I/O export, the notification and the re-read with the
// line cut to a capacity, and the caller's old buffer contents. Only a whole line may show its
// last four digits; no record shows more.
#include "support/PrinterSetup.h"
#include "support/Received.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace krv::test {
namespace {

// Routing and account numbers whose runs share no three digits with each other or with the last
// four, so any three digits of either in a record are a leak.
const char kLine[] = "T271070456T 8800113355O 2460";
const std::string kRuns[] = {"271070456", "8800113355"};
const std::string kLastFour = "2460";

std::string DigitsOf(const std::string& bytes) {
  std::string digits;
  for (char c : bytes) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// The bytes of a data record as the trace stand-in writes it ("<length>: AA BB ..."); false for
// a text line.
bool DataRecordBytes(const std::string& text, std::string& bytes) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string::npos || text.find_first_not_of("0123456789") != colon) return false;
  bytes.clear();
  for (std::size_t at = colon + 2; at + 2 <= text.size(); at += 3) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16)));
  }
  return true;
}

// The bytes of every data record in the trace.
std::vector<std::string> DataRecords(const TraceCapture& trace) {
  std::vector<std::string> records;
  for (const TraceRecord& r : trace.Records()) {
    std::string bytes;
    if (DataRecordBytes(r.text, bytes)) records.push_back(bytes);
  }
  return records;
}

// Every data record's digits are none, or the line's last four; no three digits of the routing
// or account number stand anywhere in a record.
void ExpectNoLineInTheClear(const TraceCapture& trace, const std::string& when) {
  for (const std::string& bytes : DataRecords(trace)) {
    const std::string digits = DigitsOf(bytes);
    EXPECT_TRUE(digits.empty() || digits == kLastFour) << when << ": " << bytes;
    for (const std::string& run : kRuns) {
      for (std::size_t i = 0; i + 3 <= run.size(); ++i) {
        EXPECT_EQ(bytes.find(run.substr(i, 3)), std::string::npos) << when << ": " << bytes;
      }
    }
  }
}

struct Inbox : Received<std::string> {
  std::uint8_t size = 0;
  std::uint8_t buffer[255] = {};
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
} g_inbox;

int KRV_CALLBACK OnCheck() {
  g_inbox.Add(std::string(reinterpret_cast<const char*>(g_inbox.buffer), g_inbox.size));
  return 0;
}

class CheckLineTrace : public PrinterTest {
public:
  static std::u16string Port() { return PipeAddress("USB004"); }

  // A check-reader printer open, with the notification registered for `capacity` bytes, and a
  // check read whose line has been delivered.
  int OpenAndReadACheck(std::uint8_t capacity) {
    AddPrinter("Checks", "RP-Q5400V", "USB004");
    Load();
    const int handle = OpenQueue("Checks");
    g_inbox.Clear();
    g_inbox.size = capacity;
    EXPECT_EQ(api_->BiMICRSetReadBackFunction(handle, OnCheck, &g_inbox.size, g_inbox.buffer, &g_inbox.status, &g_inbox.detail),
              KRV_SUCCESS);
    EXPECT_EQ(sim_->InsertCheck(Port(), kLine, 0, 0, 0), 0u);
    EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
    EXPECT_EQ(g_inbox.WaitFor(1).size(), 1u);
    WaitPortUnlocked(Port());
    return handle;
  }
};

TEST_F(CheckLineTrace, TheReadBackSentAsRawBytesShowsNoDigitOfTheLine) {
  const int handle = OpenAndReadACheck(80);
  ScratchFolder folder;
  const std::string path = folder.Path() + "/commands.txt";
  std::ofstream(path, std::ios::binary) << "READ BACK=1C 62\n";
  ASSERT_EQ(api_->BiSendDataFile(handle, path.c_str()), KRV_SUCCESS);
  const std::uint8_t readBack[] = {0x1C, 0x62};
  // Each export with a buffer that still holds the line (the caller's old contents).
  struct Case {
    const char* name;
    std::function<int(std::uint8_t* buffer, std::uint32_t capacity)> send;
    int cut; // the answer when the reply does not fit
  } cases[] = {
      {"BiDirectIOEx",
       [&](std::uint8_t* buffer, std::uint32_t capacity) {
         std::uint32_t length = capacity;
         return api_->BiDirectIOEx(handle, 2, readBack, &length, buffer, 1000, 0, 0);
       },
       KRV_SUCCESS},
      {"BiDirectIO",
       [&](std::uint8_t* buffer, std::uint32_t capacity) {
         std::uint8_t length = static_cast<std::uint8_t>(capacity);
         return api_->BiDirectIO(handle, 2, readBack, &length, buffer, 1000, 0);
       },
       KRV_SUCCESS},
      {"BiDirectSendRead",
       [&](std::uint8_t* buffer, std::uint32_t capacity) {
         std::uint32_t length = capacity;
         return api_->BiDirectSendRead(handle, "READ BACK", "MICR Read", &length, buffer, 1000, 0);
       },
       KRV_ERR_BUFFER_OVERFLOW},
  };
  // The reply: '_', the status byte, the line and a NUL; read whole, and cut inside the routing
  // number.
  const std::uint32_t whole = 2 + sizeof kLine;
  for (const Case& c : cases) {
    for (const std::uint32_t capacity : {whole, std::uint32_t{8}}) {
      TraceCapture trace;
      std::uint8_t buffer[64] = {};
      std::copy(std::begin(kLine), std::end(kLine), buffer);
      const int result = c.send(buffer, capacity);
      EXPECT_EQ(result, capacity == whole ? KRV_SUCCESS : c.cut) << c.name << " with room for " << capacity;
      if (result == KRV_SUCCESS) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 2, capacity - 2), std::string(kLine, capacity - 2))
            << c.name << ": the caller has the line";
      }
      ExpectNoLineInTheClear(trace, std::string(c.name) + " with room for " + std::to_string(capacity));
      EXPECT_GE(trace.Records().size(), 4u) << c.name;
    }
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckLineTrace, ALineCutToItsCapacityShowsNoDigit) {
  for (const std::uint8_t capacity : {std::uint8_t{2}, std::uint8_t{10}, std::uint8_t{80}}) {
    TraceCapture trace;
    const int handle = OpenAndReadACheck(capacity);
    // The re-read into a buffer that holds what the notification cut, with as little room.
    std::uint8_t size = capacity;
    std::uint8_t buffer[80] = {};
    std::copy(g_inbox.buffer, g_inbox.buffer + capacity, buffer);
    std::uint8_t status = 0;
    std::uint8_t detail = 0;
    EXPECT_EQ(api_->BiMICRRetransmissionCheckData(handle, &size, buffer, &status, &detail, 1000),
              capacity < sizeof kLine - 1 ? KRV_ERR_BUFFER_OVERFLOW : KRV_SUCCESS);
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
    ExpectNoLineInTheClear(trace, "registered and re-read with " + std::to_string(capacity));
    Restart();
  }
}

TEST_F(CheckLineTrace, AnImageRecordIsBoundedWhateverTheCapacity) {
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  Load();
  TraceCapture trace;
  std::uint8_t buffer[16] = {};
  std::uint32_t size = 0xFFFFFFFFu;
  // A handle that was never opened: both records are written, and neither follows the capacity.
  EXPECT_EQ(api_->BiXSCNRetrieveImage(77, 1, nullptr, nullptr, &size, buffer), KRV_ERR_HANDLE);
  const std::vector<std::string> records = DataRecords(trace);
  EXPECT_EQ(records.size(), 2u);
  for (const std::string& bytes : records) {
    EXPECT_LE(bytes.size(), 256u);
    EXPECT_EQ(bytes.find_first_not_of('*'), std::string::npos);
  }
}

TEST_F(CheckLineTrace, AnEntryRecordReadsNoMoreThanTheExportTakes) {
  AddPrinter("Checks", "RP-Q5400V", "USB004");
  Load();
  TraceCapture trace;
  // At most 80 bytes are asked for; a larger size is refused without the rest being read (the
  // address sanitizer reports a read past the buffer).
  std::uint8_t buffer[80] = {};
  std::uint8_t size = 200;
  EXPECT_EQ(api_->BiGetPrnCapability(77, 1, &size, buffer), KRV_ERR_PARAM);
  for (const std::string& bytes : DataRecords(trace)) EXPECT_LE(bytes.size(), 80u);
  // Without a range of their own, the direct-I/O exports' records stop at 4096 bytes, whatever
  // capacity the caller names.
  TraceCapture direct;
  std::vector<std::uint8_t> large(4096, 0x41);
  std::uint32_t length = 0xFFFFFFFFu;
  EXPECT_EQ(api_->BiDirectIOEx(77, 0, nullptr, &length, large.data(), 100, 0, 0), KRV_ERR_HANDLE);
  length = 0xFFFFFFFFu;
  EXPECT_EQ(api_->BiDirectSendRead(77, "X", "Other", &length, large.data(), 100, 0), KRV_ERR_HANDLE);
  const std::vector<std::string> records = DataRecords(direct);
  EXPECT_EQ(records.size(), 6u);
  for (const std::string& bytes : records) EXPECT_LE(bytes.size(), 4096u);
}

} // namespace
} // namespace krv::test
