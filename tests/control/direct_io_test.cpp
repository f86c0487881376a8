// Direct input and output and the data-file commands through the exports of the built library:
// raw bytes sent in direct-I/O mode with the reply gathered from its events, nothing written
// into the caller's buffer after the export returned, direct-I/O mode left on every path, and
// named commands loaded from a data file and sent with a reply of a named kind.
#include "control_fixture.h"

#include <array>
#include <fstream>
#include <functional>
#include <memory>

namespace krv::test {
namespace {

using pmsim::Rule;
using pmsim::U32;

const Bytes kAsk = {0x1B, 0x76}; // bytes of the application's own; the printer answers as scripted

// Base of both suites in this file. SetUp opens the printers, Exchange leaves its outcome in
// buffer_ and length_, and Read cuts the one by the other, so a test calls Exchange first and Read
// before the next exchange overwrites both.
class DirectIo : public DeviceOperations {
public:
  void SetUp() override {
    DeviceOperations::SetUp();
    OpenPrinters();
  }
  // The port is asked before the base class tears down, and only while there is a simulator to
  // ask. So a test that ends with direct-I/O mode on or a lock held fails here even if it made no
  // such check itself.
  void TearDown() override {
    if (sim_) {
      EXPECT_EQ(PortOf(kReceiptPort).directIo, 0u) << "direct-I/O mode left on";
      EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 0u);
    }
    DeviceOperations::TearDown();
  }
  std::u16string At() const { return PipeAddress(kReceiptPort); }

  // BiDirectIOEx on the receipt printer with a buffer of `capacity` bytes set to 0xEE.
  int Exchange(const Bytes& write, std::uint32_t capacity, std::uint32_t timeout, std::uint32_t nul = 0, std::uint8_t option = 0) {
    // The 0xEE fill marks bytes the library did not touch; the replies scripted in these tests do
    // not contain that value. length_ goes in as the capacity and comes back as the count read, so
    // it has to be set again before each exchange.
    buffer_.assign(capacity, 0xEE);
    length_ = capacity;
    // With capacity 0 the export gets an explicit null pointer, because data() of an empty vector
    // may be null or not.
    return api_->BiDirectIOEx(receipt_, static_cast<std::uint32_t>(write.size()), write.data(), &length_,
                              buffer_.empty() ? nullptr : buffer_.data(), timeout, nul, option);
  }
  // Needs length_ to be no greater than the buffer's size, or the end iterator runs past it. Where
  // a failing exchange left length_ at the capacity, this gives the whole buffer, 0xEE bytes
  // included.
  Bytes Read() const { return Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length_)); }

  Bytes buffer_;
  std::uint32_t length_ = 0;
};

TEST_F(DirectIo, ReplyGatheredUntilTheBufferIsFullOrTheNulCame) {
  // The flag 0x100 has a zero low byte: cut to eight bits it would mean no NUL wanted, and {0x41,
  // 0x00, 0x43} in a buffer of 10 would then time out with three bytes instead of succeeding with
  // two. The reply in pieces brings 2 + 1 + 2 bytes against a capacity of 4, so the last piece is
  // stored by half. Its delays lie well within the 400 ms given to each exchange.
  struct Case {
    const char* what;
    Rule rule;
    std::uint32_t capacity;
    std::uint32_t nul;
    int expected;
    Bytes read;
  } const cases[] = {
      {"exactly the capacity", Rule::Exact(kAsk).Reply({1, 2, 3}), 3, 0, KRV_SUCCESS, {1, 2, 3}},
      {"longer than the capacity: cut", Rule::Exact(kAsk).Reply({1, 2, 3, 4, 5}), 3, 0, KRV_SUCCESS, {1, 2, 3}},
      {"up to the NUL", Rule::Exact(kAsk).Reply({0x41, 0x42, 0x00, 0x43, 0x44}), 10, 1, KRV_SUCCESS, {0x41, 0x42, 0x00}},
      {"the whole NUL flag counts", Rule::Exact(kAsk).Reply({0x41, 0x00, 0x43}), 10, 0x100, KRV_SUCCESS, {0x41, 0x00}},
      {"in pieces", Rule::Exact(kAsk).Then(0x501FF, {1, 2}, 20, false).Then(0x501FF, {3}, 60, false).Then(0x501FF, {4, 5}, 90, false),
       4, 0, KRV_SUCCESS, {1, 2, 3, 4}},
      {"short of the capacity when the time is up", Rule::Exact(kAsk).Reply({1, 2}), 4, 0, KRV_ERR_TIMEOUT, {1, 2}},
      {"no NUL when the time is up", Rule::Exact(kAsk).Reply({1, 2}), 4, 1, KRV_ERR_TIMEOUT, {1, 2}},
      {"no reply at all", Rule::Exact(kAsk), 4, 0, KRV_ERR_TIMEOUT, {}},
      {"the printer stops responding", Rule::Exact(kAsk).Reply({1}).Then(0x40002, U32(5), 30), 4, 0, KRV_ERR_ACCESS, {1}},
      {"the printer comes online: what came so far", Rule::Exact(kAsk).Reply({1}).Then(0x40002, U32(1), 30), 4, 0, KRV_SUCCESS, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sim_->Script(At(), c.rule), 0u);
    EXPECT_EQ(Exchange(kAsk, c.capacity, 400, c.nul), c.expected);
    EXPECT_EQ(Read(), c.read);
    // When the buffer was filled, length_ equals the capacity and there is no element at that
    // index to look at.
    if (c.capacity > length_) {
      EXPECT_EQ(buffer_[length_], 0xEE) << "nothing stored past what was collected";
    }
    // Events still on their way are let through before the rules go, so that none lands in the
    // next case's exchange. The state goes back to 1 because one case leaves the printer at state
    // 5.
    sim_->WaitIdle(At());
    sim_->ClearRules(At());
    sim_->SetConnectionState(At(), 1, false);
  }
}

TEST_F(DirectIo, SentUnchangedInDirectIoModeWithTheChosenChannel) {
  ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Reply({7})), 0u);
  EXPECT_EQ(Exchange(kAsk, 1, 1000, 0, 1), KRV_SUCCESS);
  EXPECT_EQ(Read(), Bytes{7});
  EXPECT_EQ(Sent(kReceiptPort), std::vector<Bytes>{kAsk});
  // Both lists are taken from the call log before the second exchange below, so they hold the
  // calls of the first one alone. Registrations appear in the order they were made: the reply
  // channel, then the state channel. For the mode, the first data byte tells entering (2) from
  // leaving (1).
  std::vector<std::uint32_t> registered;
  std::vector<std::uint32_t> modes;
  for (const pmsim::Call& call : sim_->Calls()) {
    if (call.entry == PMSIM_EP_REGISTER) registered.push_back(call.code);
    if (call.entry == PMSIM_EP_IOCTL && call.code == 0x60050002) modes.push_back(call.data.at(0));
  }
  EXPECT_EQ(registered, (std::vector<std::uint32_t>{0x60002, 0x40002})) << "option 1: the second reply channel";
  EXPECT_EQ(modes, (std::vector<std::uint32_t>{2, 1})) << "into direct-I/O mode and out again";
  // The printer's own answer to its commands comes the same way, on the first channel.
  EXPECT_EQ(Exchange({0x1D, 0x49, 0x02}, 1, 1000), KRV_SUCCESS);
  EXPECT_EQ(Read(), Bytes{0x02});
}

TEST_F(DirectIo, NothingToReadSendsAndReturnsAtOnce) {
  // Write length 0 with no data and read length 0 with no buffer pass the null tests.
  std::uint32_t length = 0;
  // The 5000 ms are not measured. That the export did not wait is shown further down, by the
  // absence of any registration in the call log; the empty write still reaches the printer as a
  // send of no bytes.
  EXPECT_EQ(api_->BiDirectIOEx(receipt_, 0, nullptr, &length, nullptr, 5000, 0, 0), KRV_SUCCESS);
  std::uint8_t small = 0;
  EXPECT_EQ(api_->BiDirectIO(receipt_, 2, kAsk.data(), &small, nullptr, 5000, 0), KRV_SUCCESS);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(Sent(kReceiptPort), (std::vector<Bytes>{{}, kAsk}));
  for (const pmsim::Call& call : sim_->Calls()) EXPECT_NE(call.entry, PMSIM_EP_REGISTER) << "no reply wanted, none waited for";
}

TEST_F(DirectIo, EightBitExportNarrowsItsReadLength) {
  // A reply longer than the capacity fills it; one that ends sooner (at its NUL) gives its own
  // length back.
  const struct {
    // In the first case six bytes meet a capacity of 5: the sixth is dropped and buffer[5] keeps
    // its initial 0. In the second the NUL is the third byte, so the length comes back as 3 and
    // the 6 after it is not stored.
    Bytes reply;
    std::uint32_t nul;
    std::uint8_t length;
    Bytes buffer;
  } cases[] = {{{1, 2, 3, 4, 5, 6}, 0, 5, {1, 2, 3, 4, 5, 0, 0, 0}}, {{3, 4, 0, 6}, 1, 3, {3, 4, 0, 0, 0, 0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nul);
    // Times(1) uses the rule up with this case. Both cases send the same bytes, so a rule left
    // standing could answer the second case with the first one's reply.
    ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Reply(c.reply).Times(1)), 0u);
    std::array<std::uint8_t, 8> buffer{};
    std::uint8_t length = 5;
    EXPECT_EQ(api_->BiDirectIO(receipt_, 2, kAsk.data(), &length, buffer.data(), 1000, c.nul), KRV_SUCCESS);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), c.buffer);
  }
}

TEST_F(DirectIo, NothingIsWrittenIntoTheBufferAfterTheExportReturned) {
  // The reply comes after the time-out, in pieces; the caller's buffer is gone by then.
  ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Then(0x501FF, {1}, 10, false).Then(0x501FF, {2, 3, 4}, 300, false)), 0u);
  // The first piece comes at 10 ms, inside the 150 ms wait, and the second at 300 ms, after it. So
  // the export returns a length of 1, and the three late bytes would show in buffer[1] to
  // buffer[3] if anything still stored them.
  auto buffer = std::make_unique<std::uint8_t[]>(4);
  std::fill(buffer.get(), buffer.get() + 4, 0xEE);
  std::uint32_t length = 4;
  EXPECT_EQ(api_->BiDirectIOEx(receipt_, 2, kAsk.data(), &length, buffer.get(), 150, 0, 0), KRV_ERR_TIMEOUT);
  EXPECT_EQ(length, 1u);
  const Bytes atReturn(buffer.get(), buffer.get() + 4);
  sim_->WaitIdle(At()); // the late piece is delivered now
  EXPECT_EQ(Bytes(buffer.get(), buffer.get() + 4), atReturn);
  EXPECT_EQ(atReturn, (Bytes{1, 0xEE, 0xEE, 0xEE}));
  buffer.reset();
  // A late reply into a freed buffer would show under the address sanitizer.
  ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Then(0x501FF, {9, 9, 9, 9}, 200, false)), 0u);
  {
    // The vector dies with this block after a 50 ms wait, while the reply comes at 200 ms. No
    // assertion looks at the memory afterwards; WaitIdle below makes sure the late delivery
    // happens while the test is still running.
    std::vector<std::uint8_t> gone(4);
    length = 4;
    EXPECT_EQ(api_->BiDirectIOEx(receipt_, 2, kAsk.data(), &length, gone.data(), 50, 0, 0), KRV_ERR_TIMEOUT);
  }
  sim_->WaitIdle(At());
}

TEST_F(DirectIo, DirectIoModeIsLeftOnEveryPath) {
  // In the cases that fail before a reply is collected the length stays at the 4 the caller
  // passed. In the last case it is 4 because the reply filled the buffer, and the failure to
  // unregister still replaces the success the exchange had reached.
  struct Case {
    const char* what;
    std::function<void(pmsim::Control&)> arrange;
    int expected;
    std::uint32_t length; // the read length afterwards (capacity 4)
  } const cases[] = {
      {"entering the mode fails", [](pmsim::Control& s) { s.FailNextCode(PMSIM_EP_IOCTL, 0x60050002, 0x80000001); }, KRV_ERR_ACCESS, 4},
      {"the reply channel is refused", [](pmsim::Control& s) { s.FailNextCode(PMSIM_EP_REGISTER, 0x501FF, 0x80000006); }, KRV_ERR_NO_MEMORY, 4},
      {"the state channel is refused", [](pmsim::Control& s) { s.FailNextCode(PMSIM_EP_REGISTER, 0x40002, 0x80000001); }, KRV_ERR_ACCESS, 4},
      {"the write fails", [](pmsim::Control& s) { s.FailNext(PMSIM_EP_SEND_RECEIVE, 0x80000007); }, KRV_ERR_BUFFER_OVERFLOW, 4},
      {"the printer never gets ready", [](pmsim::Control& s) { s.SetConnectionState(PipeAddress(kReceiptPort), 3, false); }, KRV_ERR_TIMEOUT, 4},
      {"unregistering fails", [](pmsim::Control& s) {
         s.Script(PipeAddress(kReceiptPort), Rule::Exact(kAsk).Reply({1, 2, 3, 4}));
         s.FailNextCode(PMSIM_EP_UNREGISTER, 0x501FF, 0x80000001);
       }, KRV_ERR_ACCESS, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault is armed just before the exchange and cleared just after, so one that was not used
    // up cannot hit the next case. The connection state is put back to 1 for the same reason,
    // after the case that sets it to 3.
    c.arrange(*sim_);
    EXPECT_EQ(Exchange(kAsk, 4, 300), c.expected);
    EXPECT_EQ(length_, c.length);
    EXPECT_EQ(PortOf(kReceiptPort).directIo, 0u);
    EXPECT_EQ(PortOf(kReceiptPort).lockDepth, 0u);
    sim_->ClearFaults();
    sim_->ClearRules(At());
    sim_->SetConnectionState(At(), 1, false);
    sim_->WaitIdle(At());
  }
}

TEST_F(DirectIo, PartialWritesCountOnlyOnNetworkPorts) {
  // The write is refused with the same status each time; the port type and the count written
  // decide. Of the two bytes of kAsk, 2 written on a network port is a success and 1 is not, while
  // on a USB port even 2 is a failure.
  struct Case {
    const char16_t* portType;
    std::uint64_t written;
    int expected;
  } const cases[] = {{u"NET", 2, KRV_SUCCESS}, {u"NET", 1, KRV_ERR_ACCESS}, {u"USB", 2, KRV_ERR_ACCESS}};
  for (const Case& c : cases) {
    // Narrows the type character by character for the trace. The + 3 fits because the types in the
    // table are three characters long.
    SCOPED_TRACE(std::string(c.portType, c.portType + 3) + " " + std::to_string(c.written));
    ASSERT_EQ(sim_->SetText(At(), u"PortType", c.portType), 0u);
    ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Status(0x80060003).Written(c.written)), 0u);
    std::uint32_t length = 0;
    EXPECT_EQ(api_->BiDirectIOEx(receipt_, 2, kAsk.data(), &length, nullptr, 100, 0, 0), c.expected);
    sim_->ClearRules(At());
  }
  // A port type that cannot be read is taken for a network port.
  ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Status(0x80060003)), 0u);
  // The loop left the port's type at USB, which fails with this status. A success here therefore
  // comes from the type query having failed, not from the type itself.
  sim_->FailNextCode(PMSIM_EP_IOCTL, 0x4007000B, 0x80000001);
  std::uint32_t length = 0;
  EXPECT_EQ(api_->BiDirectIOEx(receipt_, 2, kAsk.data(), &length, nullptr, 100, 0, 0), KRV_SUCCESS);
}

TEST_F(DirectIo, TraceShowsTheBytesBothWays) {
  // Two bytes for a buffer of three without the NUL flag: the exchange times out, and the trace
  // shows both ends of it. The entry line has the caller's length 3 and the old bytes 09, the exit
  // line length 2 and the bytes read. 00000064 is the time-out of 100, and FFFFFFBA is -70 as a
  // 32-bit value.
  ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Reply({0x41, 0x42})), 0u);
  TraceCapture trace;
  std::array<std::uint8_t, 3> buffer{9, 9, 9};
  std::uint32_t length = 3;
  EXPECT_EQ(api_->BiDirectIOEx(receipt_, 2, kAsk.data(), &length, buffer.data(), 100, 0, 1), KRV_ERR_TIMEOUT);
  const std::string h = Hex8(receipt_);
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                              "-> USB002:BiDirectIOEx," + h + ",00000002,[],00000003,[],00000064,00000000,01",
                              "2: 1B 76",
                              "3: 09 09 09",
                              "<- USB002:BiDirectIOEx," + h + ",00000002,[],00000002,[],00000064,00000000,01,<FFFFFFBA>",
                              "2: 1B 76",
                              "2: 41 42",
                          }));
}

// ---- Data files -------------------------------------------------------------------------------

class DataFiles : public DirectIo {
public:
  // Binary mode keeps the line ends as the test wrote them, "\r\n" included. The stream is a
  // temporary, so the file is flushed and closed before the path is handed back; the same name
  // again replaces the file.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Works like Exchange and fills the same buffer_ and length_, but names a command that must have
  // been loaded on this handle before.
  int SendRead(int handle, const char* command, const char* type, std::uint32_t capacity, std::uint32_t nul = 0) {
    buffer_.assign(capacity, 0xEE);
    length_ = capacity;
    return api_->BiDirectSendRead(handle, command, type, &length_, buffer_.empty() ? nullptr : buffer_.data(), 1000, nul);
  }
  ScratchFolder folder_;
};

TEST_F(DataFiles, NamedCommandsAreSentWithTheirReplyKind) {
  // One line for each way to write bytes: blanks between them, commas between them, and a quoted
  // character followed by hexadecimal. ASK comes out as 1B 76, the same bytes as kAsk, which is
  // why a rule for kAsk answers it below.
  const std::string path = Write("commands.txt",
                                 "# the shop's commands\r\n"
                                 "TYPE=1D 49 02\r\n"
                                 "MAKER=1D,49,42 # a text block\r\n"
                                 "ASK=\"\x1B\" 76\r\n");
  ASSERT_EQ(api_->BiSendDataFile(receipt_, path.c_str()), KRV_SUCCESS);
  EXPECT_EQ(SendRead(receipt_, "TYPE", "Ptr Info Byte", 4), KRV_SUCCESS);
  EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + length_), Bytes{0x02});
  // The text reply with its header and NUL, raw; with the NUL flag only up to the NUL.
  EXPECT_EQ(SendRead(receipt_, "MAKER", "Ptr Info String", 16), KRV_SUCCESS);
  EXPECT_EQ(length_, 7u);
  EXPECT_EQ(SendRead(receipt_, "MAKER", "MICR Read", 16, 1), KRV_SUCCESS) << "the same kind under another name";
  EXPECT_EQ(length_, 7u);
  ASSERT_EQ(sim_->Script(At(), Rule::Exact(kAsk).Reply({0x41, 0x00, 0x42, 0x43})), 0u);
  EXPECT_EQ(SendRead(receipt_, "ASK", "Other", 16, 1), KRV_SUCCESS);
  EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + length_), (Bytes{0x41, 0x00}));
  EXPECT_EQ(buffer_[2], 0xEE) << "nothing past the NUL reaches the caller";

  // The kind of reply asked of the port manager follows from the read type's name: the byte type
  // gives 0x50111, both text names give 0x50113, and "Other" gives 0x100.
  std::vector<std::uint32_t> kinds;
  for (const pmsim::Call& call : sim_->Calls()) {
    if (call.entry == PMSIM_EP_SEND_RECEIVE) kinds.push_back(call.code);
  }
  EXPECT_EQ(kinds, (std::vector<std::uint32_t>{0x50111, 0x50113, 0x50113, 0x100}));
}

TEST_F(DataFiles, NamesAndReadTypesAreExact) {
  const std::string path = Write("commands.txt", "TYPE=1D 49 02\nTRAIL =1D 49 02\n");
  ASSERT_EQ(api_->BiSendDataFile(receipt_, path.c_str()), KRV_SUCCESS);
  EXPECT_EQ(SendRead(receipt_, "type", "Ptr Info Byte", 4), KRV_ERR_PARAM) << "names differ by case";
  EXPECT_EQ(SendRead(receipt_, "TRAIL", "Ptr Info Byte", 4), KRV_ERR_PARAM) << "the blank belongs to the name";
  EXPECT_EQ(SendRead(receipt_, "TRAIL ", "Ptr Info Byte", 4), KRV_SUCCESS);
  EXPECT_EQ(SendRead(presenter_, "TYPE", "Ptr Info Byte", 4), KRV_ERR_PARAM) << "defined on another handle only";
  // A named read type needs room for its reply; "Other" needs none.
  EXPECT_EQ(SendRead(receipt_, "TYPE", "ASB", 0), KRV_ERR_PARAM);
  // The rule has no reply, so the command can be sent with nothing coming back. It stays in force
  // for the unknown type name as well.
  ASSERT_EQ(sim_->Script(At(), Rule::Exact({0x1D, 0x49, 0x02})), 0u);
  EXPECT_EQ(SendRead(receipt_, "TYPE", "Other", 0), KRV_SUCCESS);
  EXPECT_EQ(length_, 0u);
  EXPECT_EQ(SendRead(receipt_, "TYPE", "no such type", 0), KRV_SUCCESS) << "an unknown name is \"Other\"";
  EXPECT_EQ(SendRead(receipt_, nullptr, "Other", 0), KRV_ERR_PARAM);
  EXPECT_EQ(SendRead(receipt_, "TYPE", nullptr, 0), KRV_ERR_PARAM);
}

TEST_F(DataFiles, ALoadStopsAtItsFirstRefusedLineAndKeepsWhatCameBefore) {
  // ONE is defined twice. The load stops at the third line with ONE and TWO already defined, so
  // TWO can be sent, while the line for FOUR is not reached.
  const std::string path = Write("commands.txt", "ONE=01\nTWO=02\nONE=03\nFOUR=04\n");
  EXPECT_EQ(api_->BiSendDataFile(receipt_, path.c_str()), KRV_ERR_PARAM);
  ASSERT_EQ(sim_->Script(At(), Rule::Exact({0x02}).Reply({0x22})), 0u);
  EXPECT_EQ(SendRead(receipt_, "TWO", "Other", 1), KRV_SUCCESS);
  EXPECT_EQ(SendRead(receipt_, "FOUR", "Other", 1), KRV_ERR_PARAM) << "never read";
  // The same file again: refused at its first defining line.
  EXPECT_EQ(api_->BiSendDataFile(receipt_, path.c_str()), KRV_ERR_PARAM);
  // Files that cannot be read as data files.
  EXPECT_EQ(api_->BiSendDataFile(receipt_, (folder_.Path() + "/missing.txt").c_str()), KRV_ERR_PARAM);
  EXPECT_EQ(api_->BiSendDataFile(receipt_, folder_.Path().c_str()), KRV_ERR_PARAM) << "a folder";
  EXPECT_EQ(api_->BiSendDataFile(receipt_, Write("empty.txt", "").c_str()), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSendDataFile(receipt_, Write("comments.txt", "# nothing\n\n   \n#=1\n").c_str()), KRV_SUCCESS);
}

TEST_F(DataFiles, HostileFilesAreRefusedWithinTheirBounds) {
  // Each text is written after a good line FIRST=01, so the refusal comes from the text itself.
  // The binary case gives its length of 12, because its NUL would otherwise end the string at
  // "BIN=01 ".
  struct Case {
    const char* what;
    std::string text;
  } const cases[] = {
      {"a huge line", "BIG=" + std::string(40000, '4') + "\n"},
      {"a huge comment with an equal sign in it", "OK=01 #" + std::string(40000, '=') + "\n"},
      {"binary bytes", std::string("BIN=01 \0 02\n", 12)},
      {"an unterminated quote", "Q=\"abc\n"},
      {"10241 bytes", "MANY=\"" + std::string(10241, 'x') + "\"\n"},
      {"10241 bytes in pairs", "PAIRS=" + [] { std::string s; for (int i = 0; i < 10241; ++i) s += "41 "; return s; }() + "\n"},
      {"a name of 34 characters", std::string(34, 'N') + "=01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("hostile.txt", "FIRST=01\n" + c.text);
    EXPECT_EQ(api_->BiSendDataFile(checks_, path.c_str()), KRV_ERR_PARAM);
    // Without a new handle FIRST would still be defined from the case before, and the next file
    // would be refused for that repeated name instead of for its own fault.
    api_->BiCloseMonPrinter(checks_); // each case on a handle of its own
    checks_ = OpenQueue("Checks");
  }
  // The greatest sizes that pass, one below the refused ones above: a name of 33 characters
  // against 34, and 10240 bytes against 10241.
  const std::string limits = Write("limits.txt", std::string(33, 'N') + "=01\nMAX=\"" + std::string(10240, 'x') + "\"\n");
  EXPECT_EQ(api_->BiSendDataFile(checks_, limits.c_str()), KRV_SUCCESS);
}

TEST_F(DataFiles, NullPathIsTracedAndAFailedCloseDropsTheCommands) {
  TraceCapture trace;
  EXPECT_EQ(api_->BiSendDataFile(receipt_, nullptr), KRV_ERR_PARAM);
  const std::string h = Hex8(receipt_);
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"-> USB002:BiSendDataFile," + h + ",(null)",
                                                     "<- USB002:BiSendDataFile," + h + ",(null),<FFFFFFA6>"}));
  // A good load comes first, so that the refusal after the failed close shows the command was
  // dropped. FFFFFFA6 in the trace above is -90, the value of KRV_ERR_PARAM.
  ASSERT_EQ(api_->BiSendDataFile(receipt_, Write("c.txt", "ONE=01\n").c_str()), KRV_SUCCESS);
  sim_->FailNext(PMSIM_EP_CLOSE, 0x80000001);
  EXPECT_EQ(api_->BiCloseMonPrinter(receipt_), KRV_ERR_ACCESS);
  EXPECT_EQ(SendRead(receipt_, "ONE", "Other", 0), KRV_ERR_PARAM) << "the handle works on, without its commands";
}

} // namespace
} // namespace krv::test
