// The scanner's side of the scan data: the image list and the request of the read in progress,
// each owned once whatever the order of deliveries, aborts and ends; a re-read's wait that only
// its own read's image ends; and the scanner block's header read within the block.
#include "KrvStmApi.h"
#include "imaging/CExScanData.h"
#include "imaging/ScanBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace krv {
namespace {

using Read = CExScanData::Read;
using Bytes = std::vector<std::uint8_t>;

// A block of `imageLength` image bytes (i, cut to a byte) behind a header with these fields.
Bytes Block(std::uint32_t imageLength, std::uint8_t status = 0, std::uint8_t detail = 0, std::int32_t valueSource = 0,
            std::uint32_t declared = ~0u) {
  Bytes b(46 + imageLength, 0);
  b[4] = status;
  b[5] = detail;
  const std::uint32_t format = 5049;
  std::memcpy(&b[6], &format, 4);
  std::memcpy(&b[34], &valueSource, 4);
  const std::uint32_t length = declared == ~0u ? imageLength : declared;
  std::memcpy(&b[42], &length, 4);
  for (std::uint32_t i = 0; i < imageLength; ++i) b[46 + i] = static_cast<std::uint8_t>(i);
  return b;
}

ScanBlock Parsed(const Bytes& bytes) {
  ScanBlock block;
  ParseScanBlock(bytes.data(), bytes.size(), block);
  return block;
}

class ScanImages : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(scan_.Initialize(), 0); }

  // The image listed under `id`: its length, or -1 when none is.
  long Listed(std::uint16_t id) {
    long length = -1;
    scan_.ReadScanImage(id, [&](const CExScanData::ScanImage& image) { length = static_cast<long>(image.data.size()); });
    return length;
  }
  // A scan of `id` asked for with `kind` and delivered with `block`.
  void ScanAndDeliver(std::uint16_t id, std::uint32_t kind, const Bytes& block) {
    const auto ticket = scan_.BeginRead(Read::Scan);
    scan_.SetPendingRequest(ticket, id, kind);
    scan_.Accept(Read::Scan, ticket);
    ASSERT_EQ(scan_.BeginDelivery(Read::Scan), ticket);
    scan_.TakeDelivery(ticket, Parsed(block));
    scan_.EndRead(Read::Scan, ticket);
  }

  CExScanData scan_;
};

TEST(ScanBlockHeader, ReadsItsFieldsAndNeverAnImagePastTheBlock) {
  struct Case {
    std::int32_t source;
    std::uint8_t value;
  } const values[] = {{128, 144}, {1016, 255}, {4000, 255}, {100, 100}, {127, 127}, {-1, 255}, {0x3E8, 0xFD}};
  for (const Case& c : values) {
    const ScanBlock block = Parsed(Block(3, 0x21, 0x07, c.source));
    EXPECT_TRUE(block.whole);
    EXPECT_EQ(block.value, c.value) << c.source;
    EXPECT_EQ(block.status, 0x21);
    EXPECT_EQ(block.detail, 0x07);
    EXPECT_EQ(block.format, 5049u);
    EXPECT_EQ(block.imageLength, 3u);
  }
  // A header that claims more than the block holds: only what is there.
  const Bytes lying = Block(10, 0, 0, 0, 5000);
  const ScanBlock cut = Parsed(lying);
  EXPECT_EQ(cut.declaredLength, 5000u);
  EXPECT_EQ(cut.imageLength, 10u);
  EXPECT_EQ(cut.image, lying.data() + 46);
  // Shorter than its header: nothing at all.
  const Bytes stub(45, 0xFF);
  EXPECT_FALSE(Parsed(stub).whole);
  EXPECT_EQ(Parsed(stub).imageLength, 0u);
}

TEST_F(ScanImages, ADeliveryKeepsTheWholeImageUnderItsIdInPlaceOfAnOlderOne) {
  ScanAndDeliver(0x0105, '0', Block(100, 0x40 | 0x02, 0x09, 1000));
  ScanAndDeliver(7, '0', Block(5));
  ScanAndDeliver(0x0105, '0', Block(300));
  EXPECT_EQ(scan_.ScanImageCount(), 2u) << "one image per id";
  EXPECT_EQ(Listed(0x0105), 300) << "the newest, all of it";
  EXPECT_EQ(Listed(5), -1) << "ids are compared whole";
  scan_.ReadScanImage(7, [](const CExScanData::ScanImage& image) {
    EXPECT_EQ(image.data, (Bytes{0, 1, 2, 3, 4}));
  });

  // Asked not to keep it: an older copy of the id goes all the same, the new one is not kept.
  ScanAndDeliver(7, '1', Block(9));
  EXPECT_EQ(Listed(7), -1);
  EXPECT_EQ(scan_.DeleteScanImage(7), KRV_ERR_PARAM);
  EXPECT_EQ(scan_.DeleteScanImage(0x0105), KRV_SUCCESS);
  EXPECT_EQ(scan_.ScanImageCount(), 0u);
}

TEST_F(ScanImages, TheRecordKeepsTheStatusWithoutTheCutBit) {
  ScanAndDeliver(3, '0', Block(4, 0x40 | 0x22, 0x09, 1000));
  scan_.ReadScanImage(3, [](const CExScanData::ScanImage& image) {
    EXPECT_EQ(image.status, 0x22u);
    EXPECT_EQ(image.detail, 0x09u);
    EXPECT_EQ(image.value, 0xFDu);
  });
}

TEST_F(ScanImages, OnlyTheFirstDeliveryOfAReadTakesItsRequest) {
  const auto ticket = scan_.BeginRead(Read::Scan);
  scan_.SetPendingRequest(ticket, 4, '0');
  scan_.BeginDelivery(Read::Scan);
  scan_.TakeDelivery(ticket, Parsed(Block(10)));
  // The same block again (the printer sent it twice), and a stale delivery of an older read.
  scan_.TakeDelivery(ticket, Parsed(Block(20)));
  scan_.TakeDelivery(ticket - 1, Parsed(Block(30)));
  EXPECT_EQ(scan_.ScanImageCount(), 1u);
  EXPECT_EQ(Listed(4), 10);
  scan_.EndRead(Read::Scan, ticket);
}

TEST_F(ScanImages, AReadEndedWithoutItsImageKeepsNothing) {
  ScanAndDeliver(6, '0', Block(8));
  // The printer stopped responding: the abort's empty result is delivered for the read it gave up.
  const auto aborted = scan_.BeginRead(Read::Scan);
  scan_.SetPendingRequest(aborted, 6, '0');
  scan_.Accept(Read::Scan, aborted);
  ASSERT_EQ(scan_.AbortRead(Read::Scan), aborted);
  Bytes empty(46, 0);
  empty[4] = 0x30;
  empty[5] = 0x48;
  scan_.TakeDelivery(aborted, Parsed(empty));
  EXPECT_EQ(Listed(6), 8) << "the image of the earlier scan stays, nothing empty takes its place";
  EXPECT_TRUE(scan_.EndRead(Read::Scan, aborted)) << "its delivery ends it";

  // A block without a whole header is no image either.
  const auto ticket = scan_.BeginRead(Read::Scan);
  scan_.SetPendingRequest(ticket, 6, '0');
  scan_.TakeDelivery(ticket, Parsed(Bytes(20, 0)));
  EXPECT_EQ(Listed(6), 8);
  scan_.EndAnyRead(Read::Scan);
}

TEST_F(ScanImages, AReReadWaitEndsOnlyWithItsOwnReadsImage) {
  const auto old = scan_.BeginRead(Read::Scan);
  scan_.EndRead(Read::Scan, old);
  const auto ticket = scan_.BeginRead(Read::Scan);
  scan_.ArmResponse(ticket, 50);
  scan_.TakeDelivery(old, Parsed(Block(4))); // late, for the read before
  EXPECT_EQ(scan_.AwaitResponse(), KRV_ERR_TIMEOUT);

  // A signal an earlier wait left behind is not taken for this one's.
  scan_.ArmResponse(ticket, 5000);
  scan_.TakeDelivery(ticket, Parsed(Block(4)));
  scan_.ArmResponse(ticket, 50);
  EXPECT_EQ(scan_.AwaitResponse(), KRV_ERR_TIMEOUT);

  // The wait lasts the time it was armed with: an image that comes while it waits ends it.
  scan_.ArmResponse(ticket, 5000);
  std::thread delivery([&] {
    platform::SleepMs(50); // the waiter is waiting by now
    scan_.TakeDelivery(ticket, Parsed(Block(4)));
  });
  EXPECT_EQ(scan_.AwaitResponse(), KRV_SUCCESS);
  delivery.join();
  scan_.DisarmResponse();
  scan_.EndRead(Read::Scan, ticket);
}

TEST_F(ScanImages, AReReadWhoseReadEndsWithoutItsImageFails) {
  struct Case {
    const char* what;
    void (*end)(CExScanData&, CExScanData::Ticket);
  } const cases[] = {
      {"the printer stopped responding",
       [](CExScanData& s, CExScanData::Ticket t) {
         s.Accept(Read::Scan, t);
         s.AbortRead(Read::Scan);
       }},
      {"reset", [](CExScanData& s, CExScanData::Ticket) { s.EndAnyRead(Read::Scan); }},
      {"an empty block", [](CExScanData& s, CExScanData::Ticket t) { s.TakeDelivery(t, Parsed(Bytes(3, 0))); }},
      {"close", [](CExScanData& s, CExScanData::Ticket) { s.Release(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CExScanData scan;
    ASSERT_EQ(scan.Initialize(), 0);
    const auto ticket = scan.BeginRead(Read::Scan);
    scan.ArmResponse(ticket, 60000);
    std::thread ender([&] { c.end(scan, ticket); });
    EXPECT_EQ(scan.AwaitResponse(), KRV_ERR_ACCESS);
    ender.join();
  }
  // A read that ended before the wait was armed has nothing left to wait for.
  const auto ended = scan_.BeginRead(Read::Scan);
  scan_.EndAnyRead(Read::Scan);
  scan_.ArmResponse(ended, 60000);
  EXPECT_EQ(scan_.AwaitResponse(), KRV_ERR_ACCESS);
}

TEST_F(ScanImages, DeliveriesAndReReadsFromThreadsKeepEveryImageWhole) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      scan_.ReadScanImage(1, [](const CExScanData::ScanImage& image) {
        const std::size_t n = image.data.size();
        ASSERT_GE(n, 1000u);
        EXPECT_EQ(image.data[n - 1], static_cast<std::uint8_t>(n - 1));
      });
      scan_.DeleteScanImage(2);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 300; ++round) {
    ScanAndDeliver(static_cast<std::uint16_t>(1 + round % 2), '0', Block(1000 + round));
  }
  stop.store(true);
  reader.join();
  EXPECT_GE(scan_.ScanImageCount(), 1u);
}

} // namespace
} // namespace krv
