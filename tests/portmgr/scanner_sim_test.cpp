// The simulated printer's scanner, driven through the port manager's entry points: the check
// images it draws in every format, the documents it waits for, the images it keeps, the
// settings it answers, and the faults a test can put into its blocks.
#include "portmgr/pmsim_control.h"
#include "scan_images.h"
#include "support/ScannerCommands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace krv::test {
namespace {

// Sends raw commands to one simulated scanner and checks what comes back. Answers to queries come
// as replies to Ask, while images come through the callback into Blocks, so a test waits for the
// port to be idle before it takes them. Scan does this in one step for a document that is already
// inserted. A block is a 46-byte header followed by the image, which Image decodes for the checks
// on pixels.
const std::u16string kPort = u"pipe://RP/USB003";
constexpr std::uint32_t kScanEvent = 0x2004A;

using pmsim::Bytes;

// The blocks of event 0x2004A as they came.
struct Blocks {
  // Guards got, which Proc fills and Take empties, possibly on different threads.
  std::mutex mutex;
  std::vector<Bytes> got;
  // Static, so that it fits a plain callback; context is the Blocks given at registration. The
  // data is copied, so a block stays valid after the call.
  static void Proc(void* context, std::uint32_t, const void* data, std::uint64_t size) {
    auto* self = static_cast<Blocks*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::lock_guard lock(self->mutex);
    self->got.emplace_back(p, p + size);
  }
  // Moves the list out, so that each check sees just the blocks that came since the one before.
  std::vector<Bytes> Take() {
    std::lock_guard lock(mutex);
    return std::move(got);
  }
};

// Lowest byte first. The block must hold at least at + 4 bytes, since nothing is checked here.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class SimulatedScanner : public ::testing::Test {
protected:
  // The device has to exist before its port is opened, and the callback needs the open handle.
  // Each ASSERT ends the setup, so a later step never runs on a failed one.
  void SetUp() override {
    ASSERT_TRUE(sim_.Loaded()) << sim_.Error();
    ASSERT_EQ(sim_.Reset(), PM_OK);
    ASSERT_EQ(sim_.Add(pmsim::Device{kPort}.Model(u"RP-Q5400V")), PM_OK);
    ASSERT_EQ(pm_.Open(kPort.c_str(), &handle_, 1), PM_OK);
    ASSERT_EQ(pm_.RegisterCallback(handle_, kScanEvent, &Blocks::Proc, &blocks_), PM_OK);
  }
  // Violations are read after the close, so that one caused by the close itself counts too.
  void TearDown() override {
    EXPECT_EQ(pm_.Close(handle_), PM_OK);
    for (const auto& v : sim_.Violations()) ADD_FAILURE() << "port manager saw: " << v.text;
    sim_.Reset();
  }

  // Passes no reply buffer. A failed ASSERT leaves only this helper, not the test that called it.
  void Send(const Bytes& command) {
    std::uint64_t written = 0;
    ASSERT_EQ(pm_.SendReceive(handle_, command.data(), command.size(), &written, 0, 0, nullptr, 0, nullptr), PM_OK);
  }
  // Returns a value, so it can only use EXPECT, as ASSERT needs a void function. The reply is cut
  // to the length reported, and is empty if none was.
  Bytes Ask(const Bytes& command, std::size_t capacity = 1024) {
    Bytes reply(capacity);
    std::uint64_t length = 0;
    std::uint64_t written = 0;
    EXPECT_EQ(pm_.SendReceive(handle_, command.data(), command.size(), &written, 0x100, 1000, reply.data(), reply.size(), &length),
              PM_OK);
    reply.resize(length);
    return reply;
  }
  // Scans image `id` of a document already inserted and returns the blocks that came.
  std::vector<Bytes> Scan(std::uint8_t id) {
    // The id goes out as a raw byte, not as a digit: Scan(9) sends the value 9.
    Send(Scanning({'A', id, '0'}));
    sim_.WaitIdle(kPort);
    return blocks_.Take();
  }
  static DecodedImage Image(const Bytes& block) {
    DecodedImage image;
    EXPECT_TRUE(DecodeScanImage(block.data() + 46, block.size() - 46, image));
    return image;
  }

  pmsim::Control sim_;
  // Bound from sim_, so it must be declared after it: members are initialised in the order of
  // their declaration.
  const pmsim::PortManagerApi& pm_ = sim_.Api();
  std::uint64_t handle_ = 0;
  Blocks blocks_;
};

TEST_F(SimulatedScanner, ScansTheCheckInTheFormatThatWasSet) {
  struct Case {
    // The characters that are sent, not numbers; the header check below computes with their codes.
    std::uint8_t m, n;
    const char* kind;
    std::uint32_t compression; // TIFF
    int bits;
  } const cases[] = {
      {'1', '0', "tiff", 4, 1}, {'0', '0', "tiff", 7, 8}, {'0', '1', "bmp", 0, 8}, {'0', '2', "tiff", 1, 8},
      {'2', '0', "jpeg", 0, 8}, {'2', '1', "jpeg", 0, 8}, {'2', '2', "jpeg", 0, 8},
  };
  std::vector<std::size_t> jpegSizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.m)) + static_cast<char>(c.n));
    Send(Setting({'2', c.m, c.n}));
    ASSERT_EQ(sim_.InsertDocument(kPort, "004711"), PM_OK);
    const std::vector<Bytes> got = Scan(9);
    ASSERT_EQ(got.size(), 1u);
    const Bytes& block = got[0];
    ASSERT_GT(block.size(), 46u);
    EXPECT_EQ(block[4], 0) << "a good scan";
    // For '1', '0' this is 100 * 49 + 48 = 4948.
    EXPECT_EQ(U32At(block, 6), 100u * c.m + c.n) << "the format as the library reads it";
    EXPECT_EQ(U32At(block, 42), block.size() - 46) << "the header gives the image's whole length";
    const DecodedImage image = Image(block);
    EXPECT_EQ(image.kind, c.kind);
    EXPECT_EQ(image.compression, c.compression);
    EXPECT_EQ(image.bitsPerSample, c.bits);
    // The feeder's scan: the check at the top right on a dark backdrop, the ink band near the
    // check's bottom edge, the check's number at its top right.
    ASSERT_EQ(image.width, 1700);
    ASSERT_EQ(image.height, 800);
    EXPECT_LT(image.At(100, 700), 60) << "backdrop";
    EXPECT_LT(image.At(1000, 700), 60) << "backdrop below the check";
    EXPECT_GT(image.At(1400, 160), 180) << "paper";
    int inkInBand = 0;
    // Counts the dark pixels of one row, 461, over x from 650 to 1499.
    for (int x = 650; x < 1500; ++x) inkInBand += image.At(x, 536 - 75) < 100 ? 1 : 0;
    EXPECT_GT(inkInBand, 50) << "magnetic-ink characters";
    if (image.kind == "jpeg") jpegSizes.push_back(block.size());
  }
  ASSERT_EQ(jpegSizes.size(), 3u);
  // The sizes are in table order, so this compares '2', '0' with '2', '2'; the one between is not
  // compared.
  EXPECT_LT(jpegSizes[0], jpegSizes[2]) << "the lowest quality gives the smallest image";
}

TEST_F(SimulatedScanner, QualityTurnsTheImageBlackAndWhiteAndChangesItsDensity) {
  Send(Setting({'2', '0', '1'})); // BMP
  // The byte after '(' chooses 1 or 8 bits per sample, and the last one is the density.
  Send(Setting({'(', 1, '1', 0}));
  ASSERT_EQ(sim_.InsertDocument(kPort, "1"), PM_OK);
  DecodedImage image = Image(Scan(1).at(0));
  EXPECT_EQ(image.bitsPerSample, 1);
  for (const std::uint8_t p : image.gray) ASSERT_TRUE(p == 0 || p == 255);

  // -40 travels as the byte 216, and the paper goes from 236 to 196.
  Send(Setting({'(', 8, '1', static_cast<std::uint8_t>(-40)}));
  ASSERT_EQ(sim_.InsertDocument(kPort, "1"), PM_OK);
  image = Image(Scan(1).at(0));
  EXPECT_EQ(image.bitsPerSample, 8);
  EXPECT_EQ(image.At(1400, 160), 236 - 40) << "the paper darker by the density";
}

TEST_F(SimulatedScanner, AScanWaitsForItsDocumentAndACancelEndsTheWait) {
  // Nothing is inserted yet, so the port goes idle with the scan still pending and no block sent.
  // The insertion below completes it without a second command.
  Send(Scanning({'A', 3, '0'}));
  sim_.WaitIdle(kPort);
  EXPECT_TRUE(blocks_.Take().empty());
  EXPECT_EQ(sim_.Scanner(kPort).scanPending, 1u);
  ASSERT_EQ(sim_.InsertDocument(kPort, "77", 20), PM_OK);
  sim_.WaitIdle(kPort);
  const std::vector<Bytes> got = blocks_.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][10], 3) << "the id it was asked for";

  // Either sequence must end the wait, so each is tried on a pending scan of its own.
  for (const Bytes& cancel : {Bytes{0x10, 0x05, 0x03}, Bytes{0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08}}) {
    Send(Scanning({'A', 4, '0'}));
    Send(cancel);
    EXPECT_EQ(sim_.Scanner(kPort).scanPending, 0u);
    ASSERT_EQ(sim_.InsertDocument(kPort, "78"), PM_OK);
    sim_.WaitIdle(kPort);
    EXPECT_TRUE(blocks_.Take().empty()) << "the document waits for the next scan";
    // Without this the next turn's scan would find a document at once and have nothing to wait
    // for.
    ASSERT_EQ(sim_.RemoveDocument(kPort), PM_OK);
  }

  // The fixed unit's scan: the check in the middle of its smaller frame.
  Send(Setting({' ', '1'}));
  ASSERT_EQ(sim_.InsertDocument(kPort, "79"), PM_OK);
  const DecodedImage image = Image(Scan(5).at(0));
  EXPECT_EQ(image.width, 1300);
  EXPECT_EQ(image.height, 640);
  EXPECT_LT(image.At(20, 320), 60);
  EXPECT_LT(image.At(1280, 320), 60);
  EXPECT_GT(image.At(650, 150), 180);
}

TEST_F(SimulatedScanner, KeepsItsImagesUnderTheirIdsWithinItsMemory) {
  const std::uint32_t memory = sim_.Scanner(kPort).memoryLeft;
  std::vector<Bytes> scanned;
  // Id 12 comes twice, and its second image replaces the first.
  for (std::uint8_t id : {12, 7, 12}) {
    ASSERT_EQ(sim_.InsertDocument(kPort, std::to_string(id)), PM_OK);
    scanned.push_back(Scan(id).at(0));
  }
  const Bytes list = Ask(Scanning({'F'}), 128);
  // After three bytes the ids follow as text in rising order, separated by 0x1F and ended by a
  // zero. The literal is split because "\x1F12" would be read as one longer hex escape.
  EXPECT_EQ(std::string(list.begin() + 3, list.end()), std::string("7\x1F" "12") + '\0') << "one image per id";
  const Bytes left = Ask(Scanning({'G'}));
  ASSERT_EQ(left.size(), 4u);
  // Just the images count against the memory, not their 46-byte headers. scanned[0] is left out
  // because it was replaced.
  EXPECT_EQ(U32At(left, 0), memory - (scanned[1].size() - 46) - (scanned[2].size() - 46));

  Send(Scanning({'B', 12}));
  sim_.WaitIdle(kPort);
  std::vector<Bytes> again = blocks_.Take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], scanned[2]) << "the newest image of the id, sent again as it was";
  Send(Scanning({'B', 99}));
  sim_.WaitIdle(kPort);
  EXPECT_TRUE(blocks_.Take().empty()) << "an id it does not hold sends nothing";

  // 'D' drops the one id, which leaves 7; 'E' then drops what is left.
  Send(Scanning({'D', 12}));
  EXPECT_EQ(sim_.Scanner(kPort).images, 1u);
  Send(Scanning({'E'}));
  EXPECT_EQ(sim_.Scanner(kPort).images, 0u);
  EXPECT_EQ(U32At(Ask(Scanning({'G'})), 0), memory);

  // An image that does not fit the memory is sent but not kept.
  ASSERT_EQ(sim_.SetScanner(kPort, 1000), PM_OK);
  ASSERT_EQ(sim_.InsertDocument(kPort, "5"), PM_OK);
  EXPECT_EQ(Scan(5).size(), 1u);
  EXPECT_EQ(sim_.Scanner(kPort).images, 0u);
}

TEST_F(SimulatedScanner, AnswersTheSettingQueriesFromWhatWasSetForEachUnit) {
  // Everything up to the unit change below belongs to unit 0; unit 1 then gets a format of its
  // own, so a mix-up of the two would show.
  Send(Setting({'2', '2', '1'}));
  Send(Setting({'(', 8, '2', 34}));
  Send(Setting({')', 1, 2, 200, 150}));
  Send(Setting({'9', 3, 0, 0, 10, 10}));
  Send(Setting({'9', 12, 0, 0, 10, 10}));
  Send(Setting({' ', '1'}));
  Send(Setting({'2', '0', '2'}));

  Bytes format = Ask(Setting({'Z', 'Z', '0'}));
  // The two characters come back as their decimal codes: '0', '2' is 48 and 50. Unit 0's '2', '1'
  // gives 50 and 49.
  EXPECT_EQ(std::string(format.begin() + 5, format.begin() + 9), "4850") << "unit 1";
  Send(Setting({' ', '0'}));
  format = Ask(Setting({'Z', 'Z', '0'}));
  EXPECT_EQ(std::string(format.begin() + 5, format.begin() + 9), "5049");
  const Bytes quality = Ask(Setting({'P'}), 31);
  ASSERT_GE(quality.size(), 16u);
  EXPECT_EQ(U32At(quality, 8), 8u);
  // '2' has the code 50, so 100 * 50 + 34 = 5034.
  EXPECT_EQ(U32At(quality, 12), 5034u) << "the level's code, then the density";
  const Bytes area = Ask(Setting({'Q'}));
  ASSERT_GE(area.size(), 17u);
  EXPECT_EQ(area[4], 1);
  EXPECT_EQ(area[8], 2);
  EXPECT_EQ(area[12], 200);
  EXPECT_EQ(area[16], 150);
  // Names crop area 3 of the two set above, so just 12 remains in the list.
  Send(Setting({'8', 3}));
  const Bytes crops = Ask(Setting({'a'}));
  EXPECT_EQ(std::string(crops.begin() + 6, crops.end()), std::string("12") + '\0');
  EXPECT_EQ(Ask(Scanning({' ', '0'})), Bytes{0});
  ASSERT_EQ(sim_.SetScanner(kPort, 1u << 20, 0x08), PM_OK);
  EXPECT_EQ(Ask(Scanning({' ', '0'})), Bytes{0x08}) << "the path is not clear";
}

TEST_F(SimulatedScanner, FaultsFailCutDamageDelayOrLoseTheNextBlocks) {
  // Kept as image 1, so that the faults below can act on a resend and be compared with this block.
  ASSERT_EQ(sim_.InsertDocument(kPort, "1"), PM_OK);
  const Bytes good = Scan(1).at(0);

  // A fault is used up by the next block, so each one is set just before the command it should
  // hit.
  ASSERT_EQ(sim_.ScanFault(kPort, PMSIM_SCAN_FAIL, 0xA0), PM_OK);
  ASSERT_EQ(sim_.InsertDocument(kPort, "2"), PM_OK);
  Bytes failed = Scan(2).at(0);
  EXPECT_EQ(failed.size(), 46u);
  EXPECT_EQ(failed[4], 0xA0);
  EXPECT_EQ(U32At(failed, 42), 0u);
  EXPECT_EQ(sim_.Scanner(kPort).images, 1u) << "a failed scan is not kept";

  ASSERT_EQ(sim_.ScanFault(kPort, PMSIM_SCAN_CUT, 1000), PM_OK);
  Send(Scanning({'B', 1}));
  sim_.WaitIdle(kPort);
  const Bytes cut = blocks_.Take().at(0);
  EXPECT_EQ(cut.size(), 1000u);
  EXPECT_EQ(U32At(cut, 42), good.size() - 46) << "the header still gives the whole length";

  ASSERT_EQ(sim_.ScanFault(kPort, PMSIM_SCAN_DAMAGE, 0), PM_OK);
  Send(Scanning({'B', 1}));
  sim_.WaitIdle(kPort);
  const Bytes damaged = blocks_.Take().at(0);
  ASSERT_EQ(damaged.size(), good.size());
  // The damage leaves the header as it was and touches only the image after it.
  EXPECT_TRUE(std::equal(good.begin(), good.begin() + 46, damaged.begin()));
  DecodedImage image;
  EXPECT_FALSE(DecodeScanImage(damaged.data() + 46, damaged.size() - 46, image)) << "not an image any more";

  // Two faults wait in order: the first resend is lost, the second comes late.
  ASSERT_EQ(sim_.ScanFault(kPort, PMSIM_SCAN_LOSE, 0), PM_OK);
  ASSERT_EQ(sim_.ScanFault(kPort, PMSIM_SCAN_DELAY, 30), PM_OK);
  Send(Scanning({'B', 1}));
  sim_.WaitIdle(kPort);
  EXPECT_TRUE(blocks_.Take().empty()) << "lost";
  Send(Scanning({'B', 1}));
  sim_.WaitIdle(kPort);
  EXPECT_EQ(blocks_.Take(), std::vector<Bytes>{good}) << "late, but whole";
}

} // namespace
} // namespace krv::test
