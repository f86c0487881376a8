// Scanning on the simulated printer: a scan prepared, clamped and sent with the port lock it
// keeps, the document path that must be clear, the image kept for a re-read, a re-read from
// the list or from the printer, and the image list, clamp and pre-scan bodies.
#include "scanner_fixture.h"

#include "device/ScannerBodies.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace krv::test {
namespace {

const Bytes kPrepare = Scanning({'P', ' '});

class Scans : public ScannerTest {
protected:
  // A scan of `id` on the feeder (mode 1) with a document waiting, pending once it started as
  // the printer object leaves it.
  std::int32_t ScanFeeder(CExScanData::Ticket ticket, std::uint16_t id, std::uint32_t storeOption = '0',
                          const Bytes& extra = {}) {
    const std::int32_t result = ScnReadImageBody(Agent(), Scan(), ticket, id, 1, 0, static_cast<std::uint32_t>(extra.size()),
                                                 extra.empty() ? nullptr : extra.data(), storeOption);
    if (result == KRV_SUCCESS) Scan().Accept(Read::Scan, ticket);
    return result;
  }
  // The clamp bracket's port-manager calls, in order: the length of each one's input.
  std::vector<std::uint64_t> ClampCalls() {
    std::vector<std::uint64_t> inputs;
    for (const pmsim::Call& c : sim_.Calls()) {
      if (c.entry == PMSIM_EP_IOCTL && c.code == 0x60030002) inputs.push_back(c.data.size());
    }
    return inputs;
  }
};

TEST_F(Scans, AFeederScanIsPreparedClampedAndSentWithItsLockParked) {
  Open();
  DeliverBlocks();
  ASSERT_EQ(sim_.InsertDocument(kScannerPort, "1001"), 0u);
  Mark();
  sim_.ClearCalls();
  const Bytes extra = {0xAA, 0xBB, 0xCC};
  const auto ticket = Scan().BeginRead(Read::Scan);
  ASSERT_EQ(ScanFeeder(ticket, 0x0105, '0', extra), KRV_SUCCESS);
  sim_.WaitIdle(kScannerPort);
  // The id's low byte goes to the printer; the store option and the extra bytes follow; then
  // the eject the agent's event handler sends for the image that came.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Scanning({'0', 4}), Scanning({'T', 1}), kPrepare,
                                         Scanning({'A', 0x05, '0', 0xAA, 0xBB, 0xCC}), {0x0C}}));
  EXPECT_EQ(ClampCalls(), (std::vector<std::uint64_t>{4, 0})) << "the clamp between its two calls";
  ASSERT_EQ(delivered_.load(), 1);
  EXPECT_FALSE(Scan().IsBusy(Read::Scan)) << "the delivery ended the scan";
  EXPECT_EQ(LockDepth(), 0u) << "and gave its parked lock back";
  // The whole image is kept under the whole id.
  long kept = -1;
  EXPECT_TRUE(Scan().ReadScanImage(0x0105, [&](const CExScanData::ScanImage& image) {
    kept = static_cast<long>(image.data.size());
  }));
  EXPECT_GT(kept, 10000);
  EXPECT_FALSE(Scan().ReadScanImage(0x05, [](const CExScanData::ScanImage&) {}));
}

TEST_F(Scans, TheLockStaysParkedUntilTheScanEnds) {
  Open();
  const auto ticket = Scan().BeginRead(Read::Scan);
  ASSERT_EQ(ScanFeeder(ticket, 3, '1'), KRV_SUCCESS); // no document: the printer waits for one
  EXPECT_EQ(Sent().back(), Scanning({'A', 3, '1'}));
  EXPECT_EQ(LockDepth(), 1u);
  EXPECT_EQ(Scan().CurrentTicket(Read::Scan), ticket);
  EXPECT_TRUE(Scan().EndRead(Read::Scan, ticket));
  EXPECT_EQ(LockDepth(), 0u);
}

TEST_F(Scans, AScanAskedNotToBeKeptIsNotListed) {
  Open();
  DeliverBlocks();
  ASSERT_EQ(sim_.InsertDocument(kScannerPort, "1002"), 0u);
  ASSERT_EQ(ScanFeeder(Scan().BeginRead(Read::Scan), 8, '1'), KRV_SUCCESS);
  sim_.WaitIdle(kScannerPort);
  EXPECT_EQ(delivered_.load(), 1);
  EXPECT_EQ(Scan().ScanImageCount(), 0u);
  EXPECT_EQ(sim_.Scanner(kScannerPort).images, 1u) << "the printer has it";
}

TEST_F(Scans, TheFixedUnitChecksItsClampStatusOnce) {
  Open();
  Scan().SetScanUnit('1');
  struct Case {
    std::uint8_t clampStatus;
    std::int32_t result;
    Bytes last;
  } const cases[] = {
      {0x00, KRV_SUCCESS, Scanning({'A', 2, '0'})},
      {0x08, KRV_ERR_NOT_CLEARED, Bytes{0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.clampStatus});
    ASSERT_EQ(sim_.SetScanner(kScannerPort, 1u << 20, c.clampStatus), 0u);
    Mark();
    sim_.ClearCalls();
    const auto ticket = Scan().BeginRead(Read::Scan);
    EXPECT_EQ(ScnReadImageBody(Agent(), Scan(), ticket, 2, 16, 0, 0, nullptr, '0'), c.result);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], Scanning({'P', 16}));
    EXPECT_EQ(sent[1], Scanning({'S', '0'}));
    EXPECT_EQ(sent[2], Scanning({' ', '0'}));
    EXPECT_EQ(sent[3], c.last) << "no preparation on the fixed unit";
    EXPECT_EQ(ClampCalls(), (std::vector<std::uint64_t>{4, 0}));
    Scan().EndRead(Read::Scan, ticket);
    EXPECT_EQ(LockDepth(), 0u);
  }
}

TEST_F(Scans, AFeederPathThatDoesNotClearCancelsTheScan) {
  // Status bit 25: the last document has not cleared the path, and does not within the wait,
  // 30 seconds for a wait of 0, through which the tick count is moved.
  struct TickOffset {
    ~TickOffset() { platform::SetTickCountOffset(0); }
  } restore;
  Open("RP-Q5400V", pmsim::Device{kScannerPort}.Status(0x02000000));
  Mark();
  const Bytes cancel = {0x10, 0x05, 0x03};
  const auto ticket = Scan().BeginRead(Read::Scan);
  auto body = std::async(std::launch::async, [&] { return ScnReadImageBody(Agent(), Scan(), ticket, 4, 2, 0, 0, nullptr, '0'); });
  while (Sent().size() < 2) platform::SleepMs(5);
  platform::SleepMs(1000); // its clamp was sent: the wait has begun after the pause that follows
  platform::SetTickCountOffset(20000);
  platform::SleepMs(300);
  EXPECT_EQ(Sent().size(), 2u) << "no cancel about 21 seconds into the wait";
  EXPECT_EQ(body.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  platform::SetTickCountOffset(40000);
  if (body.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "no cancel past the 30 seconds";
    sim_.SetStatus(kScannerPort, 0); // the path clears: the body goes on and ends
  }
  EXPECT_EQ(body.get(), KRV_ERR_NOT_CLEARED);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Scanning({'0', 4}), Scanning({'T', 1}), cancel}));
  EXPECT_EQ(LockDepth(), 0u);
  Scan().EndRead(Read::Scan, ticket);
}

TEST_F(Scans, APrinterThatDoesNotRespondTakesNoScan) {
  Open("RP-Q5400V", pmsim::Device{kScannerPort}.State(5));
  Mark();
  const auto ticket = Scan().BeginRead(Read::Scan);
  EXPECT_EQ(ScanFeeder(ticket, 1), KRV_ERR_ACCESS);
  for (const Bytes& sent : Sent()) EXPECT_NE(sent, Scanning({'A', 1, '0'}));
  EXPECT_EQ(LockDepth(), 0u);
  Scan().EndRead(Read::Scan, ticket);
}

TEST_F(Scans, TheScansOwnLockAndExchange) {
  Open();
  CPosAgent& agent = Agent();
  struct Case {
    std::uint32_t entry;
    std::uint32_t status;
    std::int32_t result;
  } const cases[] = {
      {PMSIM_EP_LOCK, 0x80010001, KRV_ERR_NO_PORT_MANAGER},
      {PMSIM_EP_LOCK, 0x80000006, KRV_ERR_LOCKED}, // every other refusal of the scan's own lock
      {PMSIM_EP_SEND_RECEIVE, 0x80000006, KRV_ERR_NO_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    const auto ticket = Scan().BeginRead(Read::Scan);
    ASSERT_EQ(sim_.FailNext(c.entry, c.status), 0u);
    EXPECT_EQ(agent.SCNReadImage(1, '0', nullptr, 0, Scan(), ticket), c.result);
    Scan().EndRead(Read::Scan, ticket); // as the caller does after a failure
    EXPECT_EQ(LockDepth(), 0u);
  }
  // A scan that ended before its command went out sends nothing and keeps no lock.
  const auto ended = Scan().BeginRead(Read::Scan);
  Scan().EndAnyRead(Read::Scan);
  Mark();
  EXPECT_EQ(agent.SCNReadImage(1, '0', nullptr, 0, Scan(), ended), KRV_ERR_ACCESS);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(LockDepth(), 0u);
}

TEST_F(Scans, AReReadOfAListedImageIsAnsweredFromTheList) {
  Open();
  auto image = std::make_unique<CExScanData::ScanImage>();
  image->id = 0x0203;
  image->data.resize(100);
  for (std::size_t i = 0; i < 100; ++i) image->data[i] = static_cast<std::uint8_t>(i);
  image->value = 0x91;
  image->status = 0x22;
  image->detail = 0x05;
  Scan().AddScanImage(std::move(image));
  struct Case {
    std::uint32_t capacity;
    std::uint8_t status;
  } const cases[] = {{60, 0x22 | 0x40}, {100, 0x22}, {200, 0x22}};
  Mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<std::uint8_t> buffer(c.capacity, 0xEE);
    std::uint32_t size = c.capacity;
    std::uint8_t value = 0, status = 0, detail = 0;
    EXPECT_EQ(ScnRetransmissionImageBody(Agent(), Scan(), Scan().BeginRead(Read::Scan), 0x0203, &size, buffer.data(), &value,
                                         &status, &detail, 1000),
              KRV_SUCCESS);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(value, 0x91);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(detail, 0x05);
    const std::uint32_t copied = std::min(c.capacity, 100u);
    for (std::uint32_t i = 0; i < copied; ++i) ASSERT_EQ(buffer[i], i);
    for (std::uint32_t i = copied; i < c.capacity; ++i) ASSERT_EQ(buffer[i], 0xEE);
    Scan().EndAnyRead(Read::Scan);
  }
  EXPECT_TRUE(Sent().empty()) << "nothing asked of the printer";
}

TEST_F(Scans, AReReadFromThePrinterWaitsWithThePortLockedForItsImage) {
  Open();
  DeliverBlocks();
  ASSERT_EQ(sim_.InsertDocument(kScannerPort, "2001"), 0u);
  ASSERT_EQ(ScanFeeder(Scan().BeginRead(Read::Scan), 6, '1'), KRV_SUCCESS);
  sim_.WaitIdle(kScannerPort);
  ASSERT_EQ(delivered_.load(), 1);

  // The re-sent image comes a second after the request; meanwhile the port stays locked.
  ASSERT_EQ(sim_.ScanFault(kScannerPort, PMSIM_SCAN_DELAY, 1000), 0u);
  Mark();
  sim_.ClearCalls();
  std::uint32_t size = 0;
  std::uint8_t value = 0, status = 0, detail = 0;
  EXPECT_EQ(ScnRetransmissionImageBody(Agent(), Scan(), Scan().BeginRead(Read::Scan), 6, &size, nullptr, &value, &status,
                                       &detail, 5000),
            KRV_SUCCESS);
  // The request, then the eject the agent's event handler sends for the image that came.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Scanning({'B', 6}), {0x0C}}));
  EXPECT_EQ(delivered_.load(), 2);
  EXPECT_EQ(LockDepth(), 0u);
  EXPECT_FALSE(Scan().IsWaiting());
  EXPECT_EQ(Scan().ScanImageCount(), 0u) << "a re-sent image is not listed";

  // The port's calls as the port manager logged them, each with the lock depth it left: the
  // request's exchange gives back only its own lock, and the port is first found unlocked when
  // the re-read gives its lock back, on its own thread, after the eject for the image that came.
  std::vector<pmsim::Call> calls;
  for (pmsim::Call& c : sim_.Calls()) {
    if (c.handle == Agent().Port()) calls.push_back(std::move(c));
  }
  auto find = [&](std::size_t from, auto&& is) {
    while (from < calls.size() && !is(calls[from])) ++from;
    return from;
  };
  auto sending = [](const Bytes& bytes) {
    return [bytes](const pmsim::Call& c) { return c.entry == PMSIM_EP_SEND_RECEIVE && c.data == bytes; };
  };
  const std::size_t request = find(0, sending(Scanning({'B', 6})));
  ASSERT_LT(request, calls.size());
  const std::uint64_t reReader = calls[request].thread;
  const std::size_t exchanged = find(request, [&](const pmsim::Call& c) {
    return c.entry == PMSIM_EP_UNLOCK && c.thread == reReader;
  });
  ASSERT_LT(exchanged, calls.size());
  EXPECT_EQ(calls[exchanged].lockDepth, 1u) << "the request's exchange ended with the re-read's own lock held";
  const std::size_t ejected = find(request, sending({0x0C}));
  const std::size_t unlocked = find(request, [](const pmsim::Call& c) { return c.lockDepth == 0; });
  ASSERT_LT(unlocked, calls.size());
  EXPECT_EQ(calls[unlocked].entry, PMSIM_EP_UNLOCK);
  EXPECT_EQ(calls[unlocked].thread, reReader);
  EXPECT_LT(ejected, unlocked) << "the image came while the port was still locked";
}

TEST_F(Scans, AReReadWhoseImageDoesNotComeFails) {
  Open();
  DeliverBlocks();
  ASSERT_EQ(sim_.InsertDocument(kScannerPort, "2002"), 0u);
  ASSERT_EQ(ScanFeeder(Scan().BeginRead(Read::Scan), 6, '1'), KRV_SUCCESS);
  sim_.WaitIdle(kScannerPort);

  std::uint32_t size = 0;
  std::uint8_t value = 0, status = 0, detail = 0;
  // The printer does not send it: the time runs out.
  ASSERT_EQ(sim_.ScanFault(kScannerPort, PMSIM_SCAN_LOSE, 0), 0u);
  auto ticket = Scan().BeginRead(Read::Scan);
  EXPECT_EQ(ScnRetransmissionImageBody(Agent(), Scan(), ticket, 6, &size, nullptr, &value, &status, &detail, 200),
            KRV_ERR_TIMEOUT);
  EXPECT_EQ(LockDepth(), 0u);
  EXPECT_FALSE(Scan().IsWaiting());
  Scan().EndRead(Read::Scan, ticket);

  // The printer stops responding while the re-read waits: its read is ended without an image.
  ASSERT_EQ(sim_.ScanFault(kScannerPort, PMSIM_SCAN_LOSE, 0), 0u);
  ticket = Scan().BeginRead(Read::Scan);
  std::thread abort([&] {
    // As the abort of pending reads does: once the printer took the request, the read ends.
    while (Scan().AbortRead(Read::Scan) == 0) platform::SleepMs(5);
  });
  EXPECT_EQ(ScnRetransmissionImageBody(Agent(), Scan(), ticket, 6, &size, nullptr, &value, &status, &detail, 60000),
            KRV_ERR_ACCESS);
  abort.join();
  EXPECT_EQ(LockDepth(), 0u);
  EXPECT_TRUE(Scan().EndRead(Read::Scan, ticket)) << "given up, it ends once its empty result was delivered";

  // An image the printer does not hold.
  ticket = Scan().BeginRead(Read::Scan);
  EXPECT_EQ(ScnRetransmissionImageBody(Agent(), Scan(), ticket, 42, &size, nullptr, &value, &status, &detail, 100),
            KRV_ERR_TIMEOUT);
  Scan().EndRead(Read::Scan, ticket);
}

TEST_F(Scans, TheImageListFitsTheCallersArrayOrSaysHowManyThereAre) {
  Open();
  const Bytes query = Scanning({'F'});
  struct Case {
    Bytes reply;
    std::int32_t result;
    std::uint16_t count;
    std::vector<std::uint16_t> ids;
  } const cases[] = {
      {{0x37, 0x46, 0x30, '7', 0x1F, '1', '2', 0x1F, '3'}, KRV_SUCCESS, 3, {7, 12, 3}},
      {{0x37, 0x46, 0x30, '7', 0x1F, '1', '2', 0x1F, '3', 0x1F, '9'}, KRV_ERR_BUFFER_OVERFLOW, 4, {7, 12, 3}},
      {{0x37, 0x46, 0x30}, KRV_SUCCESS, 0, {}},
      {{0x37, 0x46}, KRV_SUCCESS, 0, {}},
      {{}, KRV_ERR_ACCESS, 3, {}},
      {{0x37, 0x46, 0x30, '7', 0x1F, '1', '2', 0, '5'}, KRV_SUCCESS, 2, {7, 12}},
  };
  for (const Case& c : cases) {
    Answer(query, c.reply);
    std::uint16_t ids[3] = {0xEEEE, 0xEEEE, 0xEEEE};
    std::uint16_t count = 3;
    EXPECT_EQ(ScnGetImageListBody(Agent(), &count, ids), c.result);
    EXPECT_EQ(count, c.count);
    for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(ids[i], c.ids[i]);
  }
  // The scanner's own list.
  ASSERT_EQ(sim_.ClearRules(kScannerPort), 0u);
  for (std::uint8_t id : {4, 2}) {
    ASSERT_EQ(sim_.InsertDocument(kScannerPort, "1"), 0u);
    const auto ticket = Scan().BeginRead(Read::Scan);
    ASSERT_EQ(Agent().SCNReadImage(id, '1', nullptr, 0, Scan(), ticket), KRV_SUCCESS);
    Scan().EndRead(Read::Scan, ticket);
  }
  std::uint16_t ids[3] = {};
  std::uint16_t count = 3;
  EXPECT_EQ(ScnGetImageListBody(Agent(), &count, ids), KRV_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 4u);
  EXPECT_EQ(ids[1], 2u);
}

TEST_F(Scans, ClampAndPreScanBodies) {
  Open();
  Mark();
  sim_.ClearCalls();
  EXPECT_EQ(ScnClampPaperBody(Agent(), Scan()), KRV_SUCCESS);
  Scan().SetScanUnit('1');
  EXPECT_EQ(ScnClampPaperBody(Agent(), Scan()), KRV_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Scanning({'0', 4}), Scanning({'T', 1}), Scanning({'P', 16}), Scanning({'S', '0'})}));
  EXPECT_EQ(ClampCalls(), (std::vector<std::uint64_t>{4, 0, 4, 0}));

  // The preparation goes out twice: once by the body, once by the pre-scan itself.
  ASSERT_EQ(sim_.InsertDocument(kScannerPort, "1"), 0u);
  Mark();
  std::uint8_t value1 = 0xEE;
  std::int8_t value2 = 0;
  EXPECT_EQ(ScnPreScanBody(Agent(), &value1, &value2), KRV_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kPrepare, kPrepare, Scanning({'C'})}));
  EXPECT_EQ(value1, 1);
  EXPECT_EQ(value2, -3);
  // Replies of the pre-scan: its byte and its decimal text, or too short for them.
  Answer(Scanning({'C'}), {0, 0, 0, 0x02, '1', '5'});
  EXPECT_EQ(Agent().SCNPreScan(&value1, &value2), KRV_SUCCESS);
  EXPECT_EQ(value1, 2);
  EXPECT_EQ(value2, 15);
  Answer(Scanning({'C'}), {0, 0, 0, 0x02, ' ', '-', '3', '0', '0'});
  EXPECT_EQ(Agent().SCNPreScan(&value1, &value2), KRV_SUCCESS);
  EXPECT_EQ(value2, static_cast<std::int8_t>(-300 & 0xFF)) << "cut to its low 8 bits";
  Answer(Scanning({'C'}), {0, 0, 0});
  value1 = 0xEE;
  EXPECT_EQ(Agent().SCNPreScan(&value1, &value2), KRV_ERR_ACCESS);
  EXPECT_EQ(value1, 0xEE);
}

} // namespace
} // namespace krv::test
