// The scanner's setting commands: what each sends, what the model must define, how a refused
// lock or a failed exchange comes back, and the queries read back within their replies.
#include "scanner_fixture.h"

#include <cstring>
#include <functional>

namespace krv::test {
namespace {

// Runs the agent's scanner calls against a simulated port and checks both sides: the bytes that
// went out, and the result code and values that came back. A test opens a model, calls Mark(),
// runs a call and compares Sent() with the expected bytes. Failures are armed in the simulator
// with FailNext() just before the call they should hit, and Answer() supplies a chosen reply for
// one exact query. Output variables start at values the call would not produce, so the checks can
// tell "left alone" from "written".
class ScannerSettings : public ScannerTest {};

// Several rows pin a translation between argument and byte. Quality (8, 0xF6, 99, 0x31) goes out
// as '(', 8, '1', 0xF6: the fourth argument moves ahead of the second, and 99 is dropped. A level
// of 0x33 becomes the byte 0, not the character '0'. Paper 16 goes out as 16, but paper 8 as 0.
TEST_F(ScannerSettings, EachSettingSendsItsCommand) {
  Open();
  struct Case {
    const char* what;
    // Takes the agent as a parameter, so the table itself holds no reference to one.
    std::function<std::int32_t(CPosAgent&)> run;
    Bytes sent;
  } const cases[] = {
      {"target sent as given", [](CPosAgent& a) { return a.SCNSelectTarget(0x32); }, Setting({' ', 0x32})},
      {"scan unit '1'", [](CPosAgent& a) { return a.SCNSelectScanUnit('1'); }, Setting({' ', '1'})},
      {"any other scan unit is '0'", [](CPosAgent& a) { return a.SCNSelectScanUnit(0x32); }, Setting({' ', '0'})},
      {"format mode", [](CPosAgent& a) { return a.SCNSelectFormatMode(); }, Setting({'<', '0'})},
      {"format 1", [](CPosAgent& a) { return a.SCNSetImageFormat(1); }, Setting({'2', '1', '0'})},
      {"format 2", [](CPosAgent& a) { return a.SCNSetImageFormat(2); }, Setting({'2', '0', '0'})},
      {"format 4", [](CPosAgent& a) { return a.SCNSetImageFormat(4); }, Setting({'2', '0', '2'})},
      {"format 7", [](CPosAgent& a) { return a.SCNSetImageFormat(7); }, Setting({'2', '2', '2'})},
      {"quality, its third value not sent", [](CPosAgent& a) { return a.SCNSetImageQuality(8, 0xF6, 99, 0x31); },
       Setting({'(', 8, '1', 0xF6})},
      {"quality level outside '0' to '2'", [](CPosAgent& a) { return a.SCNSetImageQuality(1, 0, 0, 0x33); },
       Setting({'(', 1, 0, 0})},
      {"scan area", [](CPosAgent& a) { return a.SCNSetScanArea(1, 2, 200, 150); }, Setting({')', 1, 2, 200, 150})},
      {"cropping area", [](CPosAgent& a) { return a.SCNSetCroppingArea(3, 0, 1, 20, 30); }, Setting({'9', 3, 0, 1, 20, 30})},
      {"cropping area deleted", [](CPosAgent& a) { return a.SCNDeleteCroppingArea(3); }, Setting({'8', 3})},
      {"paper 16", [](CPosAgent& a) { return a.SCNSelectPaper(16); }, Scanning({'P', 16})},
      {"paper 8 is sent as 0", [](CPosAgent& a) { return a.SCNSelectPaper(8); }, Scanning({'P', 0})},
      {"cancel on unit '0'", [](CPosAgent& a) { return a.SCNCancelRequest('0'); }, Bytes{0x10, 0x05, 0x03}},
      {"cancel on unit '1'", [](CPosAgent& a) { return a.SCNCancelRequest('1'); }, Bytes{0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}},
      {"delete every image", [](CPosAgent& a) { return a.SCNDeleteAllImages(); }, Scanning({'E'})},
      {"delete one image", [](CPosAgent& a) { return a.SCNDeleteImage(5); }, Scanning({'D', 5})},
      {"eject", [](CPosAgent& a) { return a.EjectPaper(); }, Bytes{0x0C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Marked per row, because Sent() is compared with a list of exactly one transmission; what
    // earlier rows sent must not count.
    Mark();
    EXPECT_EQ(c.run(Agent()), KRV_SUCCESS);
    // The list has one element, so a setting split over two transmissions fails even if its bytes
    // are right.
    EXPECT_EQ(Sent(), std::vector<Bytes>{c.sent});
    // Checked inside the loop so that a lock left held is reported under the row that kept it.
    EXPECT_EQ(LockDepth(), 0u);
  }
}

// A model without these commands gives KRV_ERR_NOT_SUPPORT for setters, queries and clamp calls
// alike, before the port is used.
TEST_F(ScannerSettings, CommandsTheModelLacksAreRefusedWithNothingSent) {
  Open("RP-Q300");
  const std::function<std::int32_t(CPosAgent&)> operations[] = {
      [](CPosAgent& a) { return a.SCNSelectTarget('0'); },
      [](CPosAgent& a) { return a.SCNSetImageFormat(3); },
      [](CPosAgent& a) {
        std::uint32_t f = 0;
        return a.SCNGetImageFormat(&f);
      },
      [](CPosAgent& a) { return a.SCNSetScanArea(0, 0, 0, 0); },
      [](CPosAgent& a) {
        std::uint8_t ids[4];
        // 9 cannot come from an empty scanner, so finding it afterwards shows that the refusal
        // came before the count was touched.
        std::uint16_t count = 9;
        const std::int32_t result = a.SCNGetCroppingArea(ids, 4, &count);
        EXPECT_EQ(count, 9u) << "no exchange, no count";
        return result;
      },
      [](CPosAgent& a) { return a.SCNClampPaper('0'); },
      [](CPosAgent& a) { return a.SCNClampPaper('1'); },
      [](CPosAgent& a) {
        std::uint8_t v1 = 0;
        std::int8_t v2 = 0;
        return a.SCNPreScan(&v1, &v2);
      },
      [](CPosAgent& a) {
        std::unique_ptr<CPortLock> held;
        return a.SCNRetransmissionImage(held, 1);
      },
      [](CPosAgent& a) { return a.SCNCancelRequest('1'); },
  };
  // One mark covers the ten operations; the check for an empty Sent() after the loop speaks for
  // them together.
  Mark();
  for (const auto& run : operations) EXPECT_EQ(run(Agent()), KRV_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Sent().empty());
  // The simulator's own clamp state is a second witness that neither SCNClampPaper call reached
  // the scanner.
  EXPECT_EQ(sim_.Port(kScannerPort).clampOpen, 0u);
}

// 0 and 8 are the neighbours of the range 1 to 7 that the read-back test below goes through.
TEST_F(ScannerSettings, TheScannersModelDefinesOnlyTheSevenFormats) {
  Open();
  Mark();
  EXPECT_EQ(Agent().SCNSetImageFormat(8), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(Agent().SCNSetImageFormat(0), KRV_ERR_NOT_SUPPORT);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScannerSettings, ARefusedLockOrAFailedExchangeIsTheResult) {
  Open();
  struct Case {
    // The result depends on where the failure happens as well as on the status: 0x80010002 is
    // KRV_ERR_LOCKED from the lock but KRV_ERR_TIMEOUT from the exchange, and 0x80000006 is
    // KRV_ERR_ACCESS or KRV_ERR_NO_MEMORY.
    std::uint32_t entry;
    std::uint32_t status;
    std::int32_t expected;
  } const cases[] = {
      {PMSIM_EP_LOCK, 0x80010002, KRV_ERR_LOCKED},         {PMSIM_EP_LOCK, 0x80010001, KRV_ERR_NO_PORT_MANAGER},
      {PMSIM_EP_LOCK, 0x80000006, KRV_ERR_ACCESS},         {PMSIM_EP_SEND_RECEIVE, 0x80000006, KRV_ERR_NO_MEMORY},
      {PMSIM_EP_SEND_RECEIVE, 0x80010002, KRV_ERR_TIMEOUT}, {PMSIM_EP_SEND_RECEIVE, 0x80000001, KRV_ERR_ACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    // Hits the next use of that entry, so it is armed again before the second query below.
    ASSERT_EQ(sim_.FailNext(c.entry, c.status), 0u);
    std::uint8_t x1 = 0xEE, y1 = 0xEE, x2 = 0xEE, y2 = 0xEE;
    EXPECT_EQ(Agent().SCNGetScanArea(&x1, &y1, &x2, &y2), c.expected);
    EXPECT_EQ(x1, 0xEE) << "nothing written";
    // For the exchange rows the lock had been taken before the failure, so this shows that the
    // error path gives it back.
    EXPECT_EQ(LockDepth(), 0u);
    // The cropping areas' count is the exchange's: a refused lock leaves it, a failed exchange
    // clears it.
    ASSERT_EQ(sim_.FailNext(c.entry, c.status), 0u);
    std::uint8_t ids[4] = {};
    std::uint16_t count = 9;
    EXPECT_EQ(Agent().SCNGetCroppingArea(ids, 4, &count), c.expected);
    EXPECT_EQ(count, c.entry == PMSIM_EP_LOCK ? 9u : 0u);
  }
}

TEST_F(ScannerSettings, QueriesReadBackWhatWasSet) {
  Open();
  CPosAgent& agent = Agent();
  for (std::int32_t format = 1; format <= 7; ++format) {
    ASSERT_EQ(agent.SCNSetImageFormat(format), KRV_SUCCESS);
    // 0 is not a format, so a query that succeeds without writing fails the comparison.
    std::uint32_t got = 0;
    EXPECT_EQ(agent.SCNGetImageFormat(&got), KRV_SUCCESS);
    EXPECT_EQ(got, static_cast<std::uint32_t>(format));
  }
  ASSERT_EQ(agent.SCNSetImageQuality(8, 34, 0, '2'), KRV_SUCCESS);
  std::uint32_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
  EXPECT_EQ(agent.SCNGetImageQuality(&v1, &v2, &v3, &v4), KRV_SUCCESS);
  EXPECT_EQ(v1, 8u);
  EXPECT_EQ(v2, 34u);
  // The 0 passed as third argument is not sent, so the 200 read back is the scanner's own value.
  EXPECT_EQ(v3, 200u);
  EXPECT_EQ(v4, static_cast<std::uint32_t>('2'));

  ASSERT_EQ(agent.SCNSetScanArea(5, 6, 120, 90), KRV_SUCCESS);
  std::uint8_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  EXPECT_EQ(agent.SCNGetScanArea(&x1, &y1, &x2, &y2), KRV_SUCCESS);
  EXPECT_EQ((Bytes{x1, y1, x2, y2}), (Bytes{5, 6, 120, 90}));

  // 10 takes two digits in the reply, so the list has to be split at its separators and not byte
  // by byte.
  for (std::uint8_t id : {1, 2, 10}) ASSERT_EQ(agent.SCNSetCroppingArea(id, 0, 0, 9, 9), KRV_SUCCESS);
  std::uint8_t ids[3] = {};
  std::uint16_t count = 0;
  // Room for two identifiers against three areas: the call fails, yet count gives the size needed,
  // so a caller can come back with a larger buffer.
  EXPECT_EQ(agent.SCNGetCroppingArea(ids, 2, &count), KRV_ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ((Bytes{ids[0], ids[1]}), (Bytes{0, 0})) << "nothing written when they do not fit";
  EXPECT_EQ(agent.SCNGetCroppingArea(ids, 3, &count), KRV_SUCCESS);
  EXPECT_EQ((Bytes(ids, ids + 3)), (Bytes{1, 2, 10}));
  ASSERT_EQ(agent.SCNDeleteCroppingArea(2), KRV_SUCCESS);
  EXPECT_EQ(agent.SCNGetCroppingArea(ids, 3, &count), KRV_SUCCESS);
  EXPECT_EQ(count, 2u);

  std::uint8_t clamp = 0xEE;
  EXPECT_EQ(agent.SCNGetClumpStatus(&clamp), KRV_SUCCESS);
  EXPECT_EQ(clamp, 0);
  std::uint32_t capacity = 0;
  EXPECT_EQ(agent.SCNGetImageRemainingCapacity(&capacity), KRV_SUCCESS);
  // Compared with the simulator's field, so the test does not depend on a particular capacity.
  EXPECT_EQ(capacity, sim_.Scanner(kScannerPort).memoryLeft);
}

// Replies the printer might give, each read only as far as it goes.
TEST_F(ScannerSettings, RepliesAreReadWithinTheirLength) {
  Open();
  CPosAgent& agent = Agent();
  // The reply is tied to these bytes, so the agent must send exactly this query to get it.
  const Bytes formatQuery = Setting({'Z', 'Z', '0'});
  struct FormatCase {
    Bytes reply;
    std::int32_t result;
    // The code is the four digits from offset 5: "5049" is format 6. With three digits the reply
    // is refused, while an empty one succeeds and leaves 99.
    std::uint32_t format;
  } const formats[] = {
      {{0, 0, 0, 0, 0, '5', '0', '4', '9'}, KRV_SUCCESS, 6},
      {{0, 0, 0, 0, 0, '5', '0', '5', '1'}, KRV_SUCCESS, 99}, // unknown code: left as it was
      {{}, KRV_SUCCESS, 99},
      {{0, 0, 0, 0, 0, '5', '0', '4'}, KRV_ERR_ACCESS, 99},
  };
  for (const FormatCase& c : formats) {
    Answer(formatQuery, c.reply);
    std::uint32_t format = 99;
    EXPECT_EQ(agent.SCNGetImageFormat(&format), c.result);
    EXPECT_EQ(format, c.format);
  }

  // Builds the 16-byte reply: v3 at offset 4, v1 at 8 and, at 12, one number that carries both v4
  // and v2.
  auto quality = [](std::int32_t number) {
    Bytes r(16, 0);
    const std::uint32_t v3 = 3, v1 = 200;
    std::memcpy(&r[4], &v3, 4);
    std::memcpy(&r[8], &v1, 4);
    std::memcpy(&r[12], &number, 4);
    return r;
  };
  struct QualityCase {
    Bytes reply;
    std::int32_t result;
    // The number is split as decimal text: the first two characters give v4, the rest v2. 1234
    // gives 12 and 34, and 7 gives 7 and 0. The sign counts as a character, so -1234 gives "-1",
    // stored as 0xFFFFFFFF, and 234.
    std::uint32_t v1, v2, v3, v4;
  } const qualities[] = {
      {quality(1234), KRV_SUCCESS, 200, 34, 3, 12},
      {quality(7), KRV_SUCCESS, 200, 0, 3, 7},
      {quality(1050), KRV_SUCCESS, 200, 50, 3, 10},
      {quality(-1234), KRV_SUCCESS, 200, 234, 3, 0xFFFFFFFFu},
      {quality(1234567890), KRV_SUCCESS, 200, 34567890, 3, 12}, // ten digits: more than the text held
      {quality(-2147483647 - 1), KRV_SUCCESS, 200, 147483648, 3, static_cast<std::uint32_t>(-2)},
      {{}, KRV_SUCCESS, 9, 9, 9, 9},
      {Bytes(15, 1), KRV_ERR_ACCESS, 9, 9, 9, 9},
  };
  for (const QualityCase& c : qualities) {
    Answer(Setting({'P'}), c.reply);
    std::uint32_t v1 = 9, v2 = 9, v3 = 9, v4 = 9;
    EXPECT_EQ(agent.SCNGetImageQuality(&v1, &v2, &v3, &v4), c.result);
    EXPECT_EQ(v1, c.v1);
    EXPECT_EQ(v2, c.v2);
    EXPECT_EQ(v3, c.v3);
    EXPECT_EQ(v4, c.v4);
  }

  Answer(Setting({'Q'}), Bytes(16, 1));
  std::uint8_t x1 = 9, y1 = 9, x2 = 9, y2 = 9;
  EXPECT_EQ(agent.SCNGetScanArea(&x1, &y1, &x2, &y2), KRV_ERR_ACCESS) << "too short for y2";
  // x1 would fit in 16 bytes but stays 9: the length is checked before the first value is written.
  EXPECT_EQ(x1, 9);

  struct CropCase {
    Bytes reply;
    // Identifiers start after six bytes and are separated by 0x1F. A reply that ends at the sixth
    // byte, or is empty, counts as no areas and still succeeds.
    std::uint16_t count;
  } const crops[] = {
      {{}, 0}, {{0x37, 0x61, 0, 0, 0, 0}, 0}, {{0x37, 0x61, 0, 0, 0, 0, '1', 0x1F, '2', 0x1F, '1', '0'}, 3},
  };
  for (const CropCase& c : crops) {
    Answer(Setting({'a'}), c.reply);
    std::uint8_t ids[4] = {};
    std::uint16_t count = 77;
    EXPECT_EQ(agent.SCNGetCroppingArea(ids, 4, &count), KRV_SUCCESS);
    EXPECT_EQ(count, c.count);
  }

  Answer(Scanning({' ', '0'}), {});
  std::uint8_t clamp = 0;
  // Unlike the format, quality and cropping queries, this one takes an empty reply as an error.
  EXPECT_EQ(agent.SCNGetClumpStatus(&clamp), KRV_ERR_ACCESS) << "no status byte";
  Answer(Scanning({'G'}), {0x10, 0x01});
  std::uint32_t capacity = 7;
  EXPECT_EQ(agent.SCNGetImageRemainingCapacity(&capacity), KRV_SUCCESS);
  // Two bytes are enough for the 32-bit value: 0x10 + 0x01 * 256 = 0x110, with the upper bytes
  // taken as zero.
  EXPECT_EQ(capacity, 0x110u) << "the bytes that came, little-endian";
}

} // namespace
} // namespace krv::test
