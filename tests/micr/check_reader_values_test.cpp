// The values the check-reader exports hand back and the commands they send, at their edges: a
// text exactly as long as the room for it, the reader's status byte, the flags each command is
// sent with, the eject's path test, the switches a model defines, and a read refused at once.
#include "support/ModelDocument.h"
#include "support/PrinterSetup.h"
#include "support/Received.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace krv::test {
namespace {

struct Delivery {
  std::string text;
  std::uint8_t size = 0;
  std::uint8_t status = 0;
};

struct Variables : Received<Delivery> {
  std::uint8_t size = 0;
  std::uint8_t buffer[255] = {};
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
} g_checks;

int KRV_CALLBACK OnCheck() {
  const std::size_t n = g_checks.size < sizeof g_checks.buffer ? g_checks.size : sizeof g_checks.buffer;
  g_checks.Add({std::string(reinterpret_cast<const char*>(g_checks.buffer), n), g_checks.size, g_checks.status});
  return 0;
}

const std::string kLine = "T123456789T 0012345678O 1234";
const std::string kPort = "USB004";

class CheckReaderValues : public PrinterTest {
public:
  static std::u16string Port() { return PipeAddress(kPort); }

  int Open() {
    Load();
    return OpenQueue("Checks");
  }
  int Register(int handle, std::uint8_t capacity) {
    g_checks.Clear();
    g_checks.size = capacity;
    return api_->BiMICRSetReadBackFunction(handle, OnCheck, &g_checks.size, g_checks.buffer, &g_checks.status,
                                           &g_checks.detail);
  }
  void WaitUnlocked() { WaitPortUnlocked(Port()); }
  // The commands sent since the calls were cleared, each with the state its ready-wait read.
  std::vector<std::pair<pmsim::Bytes, std::uint32_t>> Sends() const {
    std::vector<std::pair<pmsim::Bytes, std::uint32_t>> out;
    for (const pmsim::Call& c : sim_->Calls()) {
      if (c.entry == PMSIM_EP_SEND_RECEIVE) out.emplace_back(c.data, c.readyProbe);
    }
    return out;
  }
  std::vector<pmsim::Bytes> SentBytes() const {
    std::vector<pmsim::Bytes> out;
    for (const auto& [bytes, probe] : Sends()) out.push_back(bytes);
    return out;
  }
};

TEST_F(CheckReaderValues, ATextExactlyAsLongAsTheRoomForItIsWholeAndNotCut) {
  AddPrinter("Checks", "RP-Q5400V", kPort);
  const int handle = Open();
  ASSERT_EQ(Register(handle, static_cast<std::uint8_t>(kLine.size())), KRV_SUCCESS);
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 0), 0u);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  const auto results = g_checks.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, kLine);
  EXPECT_EQ(results[0].size, kLine.size());
  EXPECT_EQ(results[0].status, 0x00) << "no cut bit";
  WaitUnlocked();

  // Read again into exactly as many bytes as the text has.
  std::uint8_t size = static_cast<std::uint8_t>(kLine.size());
  std::uint8_t buffer[64];
  std::uint8_t status = 0xEE;
  std::uint8_t detail = 0xEE;
  EXPECT_EQ(api_->BiMICRRetransmissionCheckData(handle, &size, buffer, &status, &detail, 1000), KRV_SUCCESS);
  EXPECT_EQ(size, kLine.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), kLine.size()), kLine);
  EXPECT_EQ(status, 0x00);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReaderValues, TheReadersStatusByteComesBackAsItIs) {
  AddPrinter("Checks", "RP-Q5400V", kPort).statusArray[10] = 0xA1; // DLE EOT 8 1
  const int handle = Open();
  std::uint8_t status = 0;
  EXPECT_EQ(api_->BiMICRGetStatus(handle, &status), KRV_SUCCESS);
  EXPECT_EQ(status, 0xA1);
  // With a check in the reader its bit says so.
  ASSERT_EQ(sim_->InsertCheck(Port(), kLine, 0x00, 0, 0), 0u);
  ASSERT_EQ(Register(handle, 80), KRV_SUCCESS);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS);
  ASSERT_EQ(g_checks.WaitFor(1).size(), 1u);
  WaitUnlocked();
  EXPECT_EQ(api_->BiMICRGetStatus(handle, &status), KRV_SUCCESS);
  EXPECT_EQ(status, 0xA5);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// The mechanical commands (read, eject, load, cleaning) and the others, as sent with the
// offline-command flag set and clear: a command taken while offline has its ready-wait read the
// extended status instead of the status, and a mechanical one waits while the extended status
// has 0x8 set.
TEST_F(CheckReaderValues, EachCommandCarriesItsFlags) {
  const pmsim::Bytes kSelect0 = {0x1C, 0x28, 0x66, 0x02, 0x00, 0, 1};
  const pmsim::Bytes kEjectToSlip = {0x1C, 0x61, 0x32};
  const pmsim::Bytes kFormFeed = {0x0C};
  const pmsim::Bytes kLoad = {0x1C, 0x61, 0x31};
  const pmsim::Bytes kLoadIntoPath = {0x1D, 0x28, 0x47, 0x02, 0x00, 'T', 0x01};
  const pmsim::Bytes kCleaning = {0x1C, 0x63};
  const pmsim::Bytes kRead = {0x1C, 0x61, 0x30, 0x00};
  const std::vector<pmsim::Bytes> mechanical = {kRead, kEjectToSlip, kFormFeed, kLoad, kLoadIntoPath, kCleaning};
  const auto isMechanical = [&](const pmsim::Bytes& b) {
    for (const pmsim::Bytes& m : mechanical) {
      if (m == b) return true;
    }
    return false;
  };

  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline commands offered" : "no offline commands");
    Restart();
    pmsim::Device& device = AddPrinter("Checks", "RP-Q5400V", kPort);
    if (offline) device.Number(u"/Id.CustomValue.OfflineCommandExecute", 1);
    const int handle = Open();
    ASSERT_EQ(Register(handle, 80), KRV_SUCCESS);
    std::uint8_t status = 0;
    std::uint8_t size = 80;
    std::uint8_t buffer[80];
    std::uint8_t detail = 0;
    sim_->ClearCalls();
    EXPECT_EQ(api_->BiMICRSelectDataHandling(handle, 1, 0, 1), KRV_SUCCESS);
    ASSERT_EQ(sim_->InsertCheck(Port(), "1234", 0x00, 0, 0), 0u);
    EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 15), KRV_SUCCESS);
    ASSERT_EQ(g_checks.WaitFor(1).size(), 1u);
    WaitUnlocked();
    EXPECT_EQ(api_->BiMICRRetransmissionCheckData(handle, &size, buffer, &status, &detail, 1000), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICRGetStatus(handle, &status), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICRCancelWaitCheckInsertion(handle), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICREjectCheck(handle), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICRLoadCheck(handle), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICRCleaning(handle), KRV_SUCCESS);
    sim_->SetExtended(Port(), 0x0001); // a check in the path
    sim_->WaitIdle(Port());
    EXPECT_EQ(api_->BiMICREjectCheck(handle), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICRLoadCheck(handle), KRV_SUCCESS);

    const auto sends = Sends();
    ASSERT_GE(sends.size(), 16u);
    int mechanicalSeen = 0;
    for (const auto& [bytes, probe] : sends) {
      SCOPED_TRACE(testing::PrintToString(bytes));
      EXPECT_EQ(probe, offline ? 0x40050003u : 0x40050001u) << "bit 0 of the flags";
      if (isMechanical(bytes)) ++mechanicalSeen;
    }
    EXPECT_EQ(mechanicalSeen, 6);
    EXPECT_EQ(sends.front().first, kSelect0);

    // Bit 2: with the extended status at 0x8 only the mechanical commands wait (and time out,
    // their ready-wait being 0); without the offline flag the extended status does not count.
    sim_->SetExtended(Port(), 0x0008);
    sim_->WaitIdle(Port());
    const int refused = offline ? KRV_ERR_TIMEOUT : KRV_SUCCESS;
    sim_->ClearCalls();
    EXPECT_EQ(api_->BiMICRSelectDataHandling(handle, 1, 0, 1), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICRGetStatus(handle, &status), KRV_SUCCESS);
    EXPECT_EQ(api_->BiMICRCleaning(handle), refused);
    EXPECT_EQ(api_->BiMICREjectCheck(handle), refused);
    EXPECT_EQ(api_->BiMICRLoadCheck(handle), refused);
    ASSERT_EQ(sim_->InsertCheck(Port(), "1234", 0x00, 0, 0), 0u);
    EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 255), refused);
    if (offline) {
      for (const pmsim::Bytes& sent : SentBytes()) EXPECT_FALSE(isMechanical(sent)) << testing::PrintToString(sent);
      EXPECT_EQ(sim_->Port(Port()).lockDepth, 0u) << "the refused read gives its lock back";
    } else {
      ASSERT_EQ(g_checks.WaitFor(2).size(), 2u);
      WaitUnlocked();
    }
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

TEST_F(CheckReaderValues, EjectAsksTheReaderWhereTheCheckIsWhenTheExtendedStatusIsUnknown) {
  const pmsim::Bytes kAsk = {0x10, 0x04, 0x08, 0x01};
  struct Case {
    const char* what;
    bool unknown;
    std::uint8_t reader; // the reader's status byte
    std::vector<pmsim::Bytes> sent;
  } const cases[] = {
      {"unknown, check in the reader", true, 0x04, {kAsk, {0x0C}}},
      {"unknown, reader empty", true, 0x00, {kAsk, {0x1C, 0x61, 0x32}}},
      {"known: no question", false, 0x04, {{0x1C, 0x61, 0x32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    AddPrinter("Checks", "RP-Q5400V", kPort).statusArray[10] = c.reader;
    Load();
    if (c.unknown) {
      ASSERT_EQ(sim_->SetUnavailable(Port(), 0x40050003), 0u); // unread at the open
    }
    const int h = OpenQueue("Checks");
    sim_->ClearCalls();
    EXPECT_EQ(api_->BiMICREjectCheck(h), KRV_SUCCESS);
    EXPECT_EQ(SentBytes(), c.sent);
    EXPECT_EQ(api_->BiCloseMonPrinter(h), KRV_SUCCESS);
  }
}

TEST_F(CheckReaderValues, DataHandlingSendsOnlyTheSwitchesTheModelDefines) {
  ScratchFolder documents;
  const std::string capability = "<BiMICRSelectDataHandling>1</BiMICRSelectDataHandling>";
  WriteModelDocument(documents.Path(), "RP-Q302", capability + "<FS_28h_f><param n=\"1\">1</param></FS_28h_f>");
  WriteModelDocument(documents.Path(), "RP-Q303", capability);
  const ScopedEnv served("KRTAPIDATA_DIR", documents.Path());
  AddPrinter("One", "RP-Q302", "USB006");
  AddPrinter("None", "RP-Q303", "USB007");
  Load();
  const int one = OpenQueue("One");
  const int none = OpenQueue("None");
  sim_->ClearCalls();
  EXPECT_EQ(api_->BiMICRSelectDataHandling(one, 0, 1, 0), KRV_SUCCESS);
  EXPECT_EQ(sim_->Sent(PipeAddress("USB006")), (std::vector<pmsim::Bytes>{{0x1C, 0x28, 0x66, 0x02, 0x00, 1, 1}}));
  EXPECT_EQ(api_->BiMICRSelectDataHandling(none, 1, 1, 1), KRV_ERR_NOT_SUPPORT);
  EXPECT_TRUE(sim_->Sent(PipeAddress("USB007")).empty());
  EXPECT_EQ(api_->BiCloseMonPrinter(one), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(none), KRV_SUCCESS);
}

TEST_F(CheckReaderValues, AReadOnAPrinterThatStoppedRespondingSendsNothing) {
  AddPrinter("Checks", "RP-Q5400V", kPort);
  const int handle = Open();
  ASSERT_EQ(Register(handle, 80), KRV_SUCCESS);
  sim_->SetConnectionState(Port(), 5);
  sim_->WaitIdle(Port());
  sim_->ClearCalls();
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 1, 255), KRV_ERR_ACCESS);
  EXPECT_TRUE(SentBytes().empty());
  EXPECT_EQ(sim_->Port(Port()).lockDepth, 0u);
  // The refused start left the read idle: once the printer answers again a read starts.
  sim_->SetConnectionState(Port(), 1);
  sim_->SetStatus(Port(), 0); // the status the printer reports again
  sim_->WaitIdle(Port());
  ASSERT_EQ(sim_->InsertCheck(Port(), "1234", 0x00, 0, 0), 0u);
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 1, 255), KRV_SUCCESS);
  EXPECT_EQ(g_checks.WaitFor(1).size(), 1u);
  WaitUnlocked();
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(CheckReaderValues, TextThatComesWhileThePrinterIsComingUpIsNotPassedOn) {
  AddPrinter("Checks", "RP-Q5400V", kPort);
  const int handle = Open();
  ASSERT_EQ(Register(handle, 80), KRV_SUCCESS);
  ASSERT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_SUCCESS); // no check yet: the read waits
  // The check-text event: 16-bit units of the status, the text and a closing zero.
  const pmsim::Bytes text = {0x00, 0x00, '1', 0x00, '2', 0x00, 0x00, 0x00};
  ASSERT_EQ(sim_->SetConnectionState(Port(), 3, false), 0u);
  ASSERT_EQ(sim_->Inject(Port(), 0x50013, text), 0u);
  EXPECT_TRUE(g_checks.WaitFor(1, 1000).empty()) << "passed on in connection state 3";
  EXPECT_EQ(sim_->Port(Port()).lockDepth, 1u) << "the read is still pending";
  ASSERT_EQ(sim_->SetConnectionState(Port(), 1, false), 0u);
  ASSERT_EQ(sim_->Inject(Port(), 0x50013, text), 0u);
  const auto results = g_checks.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "12");
  WaitUnlocked();
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
