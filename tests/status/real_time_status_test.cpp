// BiGetRealStatus through the built library: the four-byte status, the real-time status bytes
// and their fold with both tables, the port in exclusive mode past the printer's command queue,
// and what every failure gives back.
#include "status_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace krv::test {
namespace {

using pmsim::U32;

// Checks a real-time status query end to end: a test installs a printer model, opens a handle on a
// simulated port, arranges what that port will answer or refuse, and then makes one query. The
// result is judged from three sides: the return code with the status word, the commands and
// timeouts the simulator recorded, and the state the port is left in. The model must be in place
// before the open, and the port is arranged after it. Where failure is expected, the status
// variable starts as 0xAAAA, so any write to it shows.
const std::string kFourByteStatus = "<DLE_DC4><param fn=\"7\">1</param></DLE_DC4><ESC_3Dh><param>1</param></ESC_3Dh>";

class RealTimeStatus : public StatusTest {
public:
  // The calls of one BiGetRealStatus, and its result.
  int Ask(int handle, std::uint32_t& status) {
    // Drops what the open and earlier queries recorded, so a later CallsOf sees this one query
    // only.
    sim_->ClearCalls();
    return api_->BiGetRealStatus(handle, &status);
  }
  // Filters the simulator's record by entry point and keeps the order of the calls, which the
  // tests rely on when they compare whole sequences.
  std::vector<pmsim::Call> CallsOf(std::uint32_t entry) const {
    std::vector<pmsim::Call> calls;
    for (const pmsim::Call& c : sim_->Calls()) {
      if (c.entry == entry) calls.push_back(c);
    }
    return calls;
  }
  // The port as a call leaves it: unlocked, out of exclusive mode, nothing done amiss.
  void ExpectPortLeftAsFound() {
    // Reads the simulator's present state, so it belongs after the call under test. The checks are
    // non-fatal: a port left locked doesn't hide the violations listed after it.
    const pmsim::PortInfo port = sim_->Port(Port());
    EXPECT_EQ(port.lockDepth, 0u);
    EXPECT_EQ(port.exclusive, 0u);
    for (const pmsim::Violation& v : sim_->Violations()) ADD_FAILURE() << v.text;
  }
};

TEST_F(RealTimeStatus, FourByteStatusIsAskedPastTheQueueInExclusiveMode) {
  UseModel(StatusModel(0xFFFF00FFu, 0xFFFF, kFourByteStatus));
  const int handle = OpenLane();
  ASSERT_EQ(sim_->SetStatus(Port(), 0x12345678, false), 0u);
  // Busy with queued work: a real-time query is answered all the same.
  ASSERT_EQ(sim_->SetConnectionState(Port(), 4, false), 0u);
  std::uint32_t status = 0;
  ASSERT_EQ(Ask(handle, status), KRV_SUCCESS);
  // 0x12345678 & 0xFFFF00FF = 0x12340078: the mask clears only the 0x56 byte.
  EXPECT_EQ(status, 0x12340078u) << "masked with the model's status mask";
  EXPECT_EQ(Status(handle), 0u) << "the status word the events keep is not changed";

  std::vector<pmsim::Bytes> sent;
  std::vector<std::uint32_t> timeouts;
  for (const pmsim::Call& c : CallsOf(PMSIM_EP_SEND_RECEIVE)) {
    sent.push_back(c.data);
    timeouts.push_back(c.timeoutMs);
  }
  // Order matters here: the selection command goes out first, then the status request. The
  // timeouts below pair with them by position, 0 for the selection and 10000 ms for the request.
  EXPECT_EQ(sent, (std::vector<pmsim::Bytes>{{0x1B, 0x3D, 0x01}, {0x10, 0x14, 0x07, 0x01}}));
  EXPECT_EQ(timeouts, (std::vector<std::uint32_t>{0, 10000}));
  // Exclusive mode around both commands, and no readiness poll before them.
  std::vector<std::uint32_t> ioctls;
  for (const pmsim::Call& c : CallsOf(PMSIM_EP_IOCTL)) ioctls.push_back(c.code);
  // The same control code is sent on entering and on leaving, so two entries mean the mode was
  // also given up.
  EXPECT_EQ(ioctls, (std::vector<std::uint32_t>{0x60060005, 0x60060005}));
  ExpectPortLeftAsFound();
}

TEST_F(RealTimeStatus, FourByteReplyOfAnotherLength) {
  UseModel(StatusModel(0xFFFFFFFFu, 0xFFFF, kFourByteStatus));
  const int handle = OpenLane();
  // One byte too few and one too many: only exactly four bytes count as a status.
  for (const pmsim::Bytes& reply : {pmsim::Bytes{1, 2, 3}, pmsim::Bytes{1, 2, 3, 4, 5}}) {
    SCOPED_TRACE(reply.size());
    // The rule serves a single request, so the 3-byte reply cannot answer the query of the 5-byte
    // round.
    ASSERT_EQ(sim_->Script(Port(), pmsim::Rule::Exact({0x10, 0x14, 0x07, 0x01}).Reply(reply).Times(1)), 0u);
    std::uint32_t status = 0xAAAA;
    EXPECT_EQ(Ask(handle, status), KRV_ERR_ACCESS);
    EXPECT_EQ(status, 0xAAAAu);
    ExpectPortLeftAsFound();
  }
}

TEST_F(RealTimeStatus, StatusBytesAreFoldedIntoAStatusWord) {
  struct Case {
    const char* what;
    std::string realTime;                // the model's queries ("" the seven plain ones)
    std::uint32_t customBits;
    std::array<std::uint8_t, 13> array;  // what the printer answers, by query
    std::uint32_t expected;
    // Equals the number of params in the row's model text, or seven when that is empty. In the
    // third row only two are listed, so the 0x04 and 0x20 in its array are never asked for, and
    // the bits 0x20 and 0x04000000 they give in the first row are missing from 0x00080008.
    std::size_t queries;
  } const cases[] = {
      {"the seven plain queries", "", 0, {0x08, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20}, 0x04000028, 7},
      {"a byte without its rows' bits clears them", "", 0, {0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0, 0, 0, 0, 0, 0, 0x12}, 0, 7},
      {"only some queries defined: the others stay 0",
       "<DLE_EOT><param n=\"1\">1</param><param n=\"4\">1</param></DLE_EOT>", 0,
       {0x08, 0x04, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0x20}, 0x00080008, 2},
      {"custom fold: a set 0x10000 stays set",
       "<DLE_EOT><param n=\"1\">1</param><param n=\"2\">1</param><param n=\"3\">1</param><param n=\"4\">1</param>"
       "<param n=\"5\">1</param><param n=\"6\">1</param><param a=\"1\" n=\"0\">1</param><param a=\"1\" n=\"8\">1</param>"
       "<param a=\"3\" n=\"8\">1</param></DLE_EOT>",
       2, {0, 0, 0, 0x00, 0x08, 0, 0, 0, 0, 0, 0x01, 0, 0}, 0x00010000, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows differ in their model, so each one starts afresh and closes its handle at the end.
    Restart();
    UseModel(StatusModel(0xFFFFFFFFu, 0xFFFF, c.realTime, c.customBits));
    const int handle = OpenLane();
    ASSERT_EQ(sim_->SetStatusArray(Port(), c.array), 0u);
    std::uint32_t status = 0xAAAA;
    ASSERT_EQ(Ask(handle, status), KRV_SUCCESS);
    EXPECT_EQ(status, c.expected);
    const std::vector<pmsim::Call> queries = CallsOf(PMSIM_EP_SEND_RECEIVE);
    // Has to be fatal: front() below is undefined on an empty vector.
    ASSERT_EQ(queries.size(), c.queries);
    // The first query may take 10 s, each later one 3 s.
    EXPECT_EQ(queries.front().timeoutMs, 10000u);
    for (std::size_t i = 1; i < queries.size(); ++i) EXPECT_EQ(queries[i].timeoutMs, 3000u);
    ExpectPortLeftAsFound();
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

TEST_F(RealTimeStatus, ModelWithoutARealTimeStatusCommand) {
  // The selection command alone is not enough. The query is turned down before anything is sent or
  // the port's mode is touched.
  UseModel(StatusModel(0xFFFFFFFFu, 0xFFFF, "<ESC_3Dh><param>1</param></ESC_3Dh>"));
  const int handle = OpenLane();
  std::uint32_t status = 0xAAAA;
  EXPECT_EQ(Ask(handle, status), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(status, 0xAAAAu);
  EXPECT_TRUE(CallsOf(PMSIM_EP_SEND_RECEIVE).empty());
  EXPECT_TRUE(CallsOf(PMSIM_EP_IOCTL).empty()) << "exclusive mode entered";
  ExpectPortLeftAsFound();
}

TEST_F(RealTimeStatus, CommandTheModelListsButThatCannotBeBuilt) {
  // The command definitions served without the real-time requests.
  std::ifstream in(std::string(KRV_TEST_SOURCE_DIR) + "/resources/commands.xml");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that cannot be opened gives an empty string, which the assertion below
  // catches.
  std::string commands((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = commands.find("<DLE_DC4>");
  const std::size_t end = commands.find("</DLE_DC4>");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos);
  // The count runs from the opening tag through the end of the closing one: with start 100 and end
  // 140 it is 140 + 10 - 100 = 50 characters.
  commands.erase(start, end + std::strlen("</DLE_DC4>") - start);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // model is installed and the printer opened.
  std::ofstream(std::filesystem::path(documents_->Path()) / "commands.xml") << commands;
  UseModel(StatusModel(0xFFFFFFFFu, 0xFFFF, "<DLE_DC4><param fn=\"7\">1</param></DLE_DC4>"));
  const int handle = OpenLane();
  std::uint32_t status = 0xAAAA;
  EXPECT_EQ(Ask(handle, status), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(status, 0xAAAAu);
  EXPECT_TRUE(CallsOf(PMSIM_EP_SEND_RECEIVE).empty());
  ExpectPortLeftAsFound();
}

TEST_F(RealTimeStatus, FailuresLeaveThePortAsItWas) {
  UseModel(StatusModel(0xFFFFFFFFu, 0xFFFF, kFourByteStatus));
  const int handle = OpenLane();
  struct Case {
    const char* what;
    std::function<void(pmsim::Control&)> arrange;
    int expected;
  } const cases[] = {
      {"another client holds the port", [](pmsim::Control& s) { s.ForeignLock(Port(), true); }, KRV_ERR_LOCKED},
      {"exclusive mode refused", [](pmsim::Control& s) { s.FailNextCode(PMSIM_EP_IOCTL, 0x60060005, 0x80000001); },
       KRV_ERR_ACCESS},
      {"the status query times out", [](pmsim::Control& s) { s.FailNext(PMSIM_EP_SEND_RECEIVE, 0x80010002); }, KRV_ERR_TIMEOUT},
      {"the selection fails", [](pmsim::Control& s) { s.FailNext(PMSIM_EP_SEND_RECEIVE, 0x80000006); }, KRV_ERR_NO_MEMORY},
  };
  // All rows share one handle, so a failed query must also leave it usable for the next row and
  // for the close at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(*sim_);
    std::uint32_t status = 0xAAAA;
    // The port's error code decides the result: 0x80010002 comes back as a timeout, 0x80000006 as
    // out of memory.
    EXPECT_EQ(Ask(handle, status), c.expected);
    EXPECT_EQ(status, 0xAAAAu);
    // Undone after each row, whichever it arranged, and before the port is inspected, so that the
    // check doesn't see the test's own lock.
    sim_->ForeignLock(Port(), false);
    sim_->ClearFaults();
    ExpectPortLeftAsFound();
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

} // namespace
} // namespace krv::test
