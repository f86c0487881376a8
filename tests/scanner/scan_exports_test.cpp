// Scans through the exports of the built library against a simulated printer with a scanner:
// the scan from its start to the delivery of the image, cut to the registered size and saying
// so; blocks read within themselves; re-reads from the library's copy and from the printer that
// never succeed for an image that did not come and write nothing once they returned; every way
// a pending scan ends, each exactly once and with its port lock given back; the three forms of
// the notification; the scanner's images, the clamp and the pre-scan; the trace.
#include "scan_exports_fixture.h"
#include "imaging/ScanBlock.h"
#include "support/TestWindows.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace krv::test {
namespace {

const Bytes kEject = {0x0C};

class Scanning : public ScannerExports {
public:
  // A scan of image `id` on the feeder, with a document put in first when `number` is given.
  int ScanFeeder(int handle, std::uint16_t id, std::uint8_t storeOption = '0', const char* number = nullptr) {
    if (number != nullptr) {
      EXPECT_EQ(sim_->InsertDocument(Port(), number), 0u);
    }
    return api_->BiSCNReadImage(handle, id, 1, 0, 0, nullptr, storeOption);
  }
  // One delivered scan, the port given back.
  ScanResult ScanOnce(int handle, std::uint16_t id, std::uint8_t storeOption, const char* number) {
    const std::size_t before = g_scans.Count();
    EXPECT_EQ(ScanFeeder(handle, id, storeOption, number), KRV_SUCCESS);
    const std::vector<ScanResult> results = g_scans.WaitFor(before + 1);
    EXPECT_TRUE(WaitUnlocked());
    return results.size() > before ? results[before] : ScanResult{};
  }
  // A scan of image 1 waiting for its document, for blocks a test sends itself: on the fixed
  // unit, which starts sooner than the feeder.
  void StartPendingScan(int handle) {
    ASSERT_EQ(api_->BiSCNSelectScanUnit(handle, '1'), KRV_SUCCESS);
    ASSERT_EQ(api_->BiSCNReadImage(handle, 1, 16, 0, 0, nullptr, '0'), KRV_SUCCESS);
    ASSERT_EQ(LockDepth(), 1u);
  }
};

bool IsJpeg(const Bytes& image) { return image.size() > 4 && image[0] == 0xFF && image[1] == 0xD8; }

// The length of each data record written right after a line that starts with `line`.
std::vector<std::uint32_t> RecordsAfter(const TraceCapture& trace, const std::string& line) {
  std::vector<std::uint32_t> lengths;
  const std::vector<TraceRecord> records = trace.Records();
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    if (records[i].text.rfind(line, 0) != 0) continue;
    lengths.push_back(static_cast<std::uint32_t>(std::stoul(records[i + 1].text)));
  }
  return lengths;
}

TEST_F(Scanning, AScanDeliversTheImageAndGivesThePortBack) {
  const int handle = OpenChecks();
  Register(handle);
  ASSERT_EQ(sim_->InsertDocument(Port(), "1001"), 0u);
  Mark();
  ASSERT_EQ(api_->BiSCNReadImage(handle, 0x0105, 1, 0, 3, Bytes{1, 2, 3}.data(), '1'), KRV_SUCCESS);
  const std::vector<ScanResult> results = g_scans.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(IsJpeg(results[0].image)) << "the image in the format set";
  EXPECT_GT(results[0].size, 10000u);
  EXPECT_EQ(results[0].image.size(), results[0].size) << "the whole image fits";
  EXPECT_EQ(results[0].status, 0x00);
  EXPECT_EQ(results[0].detail, 0x00);
  EXPECT_TRUE(WaitUnlocked()) << "the delivery gives the scan's port lock back";
  const std::vector<Bytes> sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], krv::test::Scanning({'A', 0x05, '1', 1, 2, 3})) << "the id's low byte, the extra bytes";
  EXPECT_EQ(sent.back(), kEject) << "the image came: the document is ejected";
  platform::SleepMs(300);
  EXPECT_EQ(g_scans.Count(), 1u) << "one result";
  // The next scan starts at once.
  EXPECT_EQ(ScanOnce(handle, 6, '0', "1002").status, 0x00);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, AnImageCutToTheRegisteredSizeSaysSoAndIsReadAgainWhole) {
  const int handle = OpenChecks();
  Register(handle, 1000);
  const ScanResult cut = ScanOnce(handle, 5, '0', "1003");
  ASSERT_GT(cut.size, 1000u);
  EXPECT_EQ(cut.status, 0x40) << "cut to the registered size";
  ASSERT_EQ(cut.image.size(), 1000u);

  // The library kept the whole image: a re-read with room for it gets all of it, without the
  // cut bit and without asking the printer.
  Mark();
  TraceCapture trace;
  std::vector<std::uint8_t> buffer(cut.size + 10, 0xEE);
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  std::uint8_t value = 0xEE, status = 0xEE, detail = 0xEE;
  ASSERT_EQ(api_->BiSCNRetransmissionImage(handle, 5, &size, buffer.data(), &value, &status, &detail, 1000), KRV_SUCCESS);
  EXPECT_EQ(size, cut.size);
  EXPECT_EQ(status, 0x00);
  EXPECT_EQ(detail, 0x00);
  EXPECT_TRUE(std::equal(cut.image.begin(), cut.image.end(), buffer.begin()));
  EXPECT_TRUE(IsJpeg(Bytes(buffer.begin(), buffer.begin() + size)));
  EXPECT_EQ(buffer[size], 0xEE) << "nothing past the image";
  // A buffer too small for it: the cut is said again, with the full length.
  size = 100;
  ASSERT_EQ(api_->BiSCNRetransmissionImage(handle, 5, &size, buffer.data(), &value, &status, &detail, 1000), KRV_SUCCESS);
  EXPECT_EQ(size, cut.size);
  EXPECT_EQ(status, 0x40);
  EXPECT_TRUE(Sent().empty()) << "answered from the library's copy";
  // The dumps of the caller's buffer never go past what it said it holds, nor past the 256 '*'
  // that stand for an image at most.
  EXPECT_EQ(RecordsAfter(trace, "<- USB004:BiSCNRetransmissionImage"),
            (std::vector<std::uint32_t>{std::min(cut.size, 256u), 100u}));
  EXPECT_EQ(g_scans.Count(), 1u) << "the registered target is not called for a re-read";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, AnImageWhoseBlockEndedEarlySaysSoAndIsNeverReadAgainAsWhole) {
  const int handle = OpenChecks();
  Register(handle);
  ASSERT_EQ(sim_->ScanFault(Port(), PMSIM_SCAN_CUT, 1500), 0u);
  const ScanResult cut = ScanOnce(handle, 12, '0', "1012");
  EXPECT_EQ(cut.size, 1500u - kScanHeaderSize) << "what the block holds";
  EXPECT_EQ(cut.status, kScanStatusCut) << "an image the block cut short is not complete";
  // The library keeps no copy of a cut image: a re-read asks the printer, which has it whole.
  Mark();
  std::vector<std::uint8_t> buffer(1u << 20, 0xEE);
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  std::uint8_t value = 0xEE, status = 0xEE, detail = 0xEE;
  ASSERT_EQ(api_->BiSCNRetransmissionImage(handle, 12, &size, buffer.data(), &value, &status, &detail, 5000), KRV_SUCCESS);
  EXPECT_FALSE(Sent().empty()) << "asked of the printer";
  EXPECT_GT(size, cut.size);
  EXPECT_EQ(status, 0x00);
  EXPECT_TRUE(IsJpeg(Bytes(buffer.begin(), buffer.begin() + size)));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, AnImageNotKeptIsReadAgainFromThePrinterForTheCallerOnly) {
  const int handle = OpenChecks();
  Register(handle);
  const ScanResult first = ScanOnce(handle, 7, '1', "1004");
  ASSERT_TRUE(IsJpeg(first.image));
  Mark();
  std::vector<std::uint8_t> buffer(first.size, 0xEE);
  std::uint32_t size = first.size;
  std::uint8_t value = 0xEE, status = 0xEE, detail = 0xEE;
  ASSERT_EQ(api_->BiSCNRetransmissionImage(handle, 7, &size, buffer.data(), &value, &status, &detail, 5000), KRV_SUCCESS);
  EXPECT_EQ(Sent().front(), krv::test::Scanning({'B', 7})) << "the printer is asked";
  EXPECT_EQ(size, first.size);
  EXPECT_EQ(status, 0x00);
  EXPECT_EQ(buffer, first.image) << "the printer's copy of the same image";
  EXPECT_EQ(LockDepth(), 0u);
  platform::SleepMs(300);
  EXPECT_EQ(g_scans.Count(), 1u) << "the registered target is not called";
  // Nor is an image the printer sent again kept by the library: a second re-read asks again.
  Mark();
  ASSERT_EQ(api_->BiSCNRetransmissionImage(handle, 7, &size, buffer.data(), &value, &status, &detail, 5000), KRV_SUCCESS);
  EXPECT_EQ(Sent().front(), krv::test::Scanning({'B', 7}));
  // The registered notification is back: the next scan reaches it.
  EXPECT_TRUE(IsJpeg(ScanOnce(handle, 8, '1', "1005").image));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, AReReadWhoseImageComesTooLateFailsAndWritesNothingAfterwards) {
  const int handle = OpenChecks();
  Register(handle);
  const ScanResult first = ScanOnce(handle, 9, '1', "1006");
  // The printer sends the image again, but only after the re-read gave up.
  ASSERT_EQ(sim_->ScanFault(Port(), PMSIM_SCAN_DELAY, 800), 0u);
  std::vector<std::uint8_t> buffer(first.size, 0xEE);
  std::uint32_t size = first.size;
  std::uint8_t value = 0xEE, status = 0xEE, detail = 0xEE;
  EXPECT_EQ(api_->BiSCNRetransmissionImage(handle, 9, &size, buffer.data(), &value, &status, &detail, 200), KRV_ERR_TIMEOUT);
  EXPECT_EQ(LockDepth(), 0u);
  const std::vector<std::uint8_t> afterReturn = buffer;
  const std::uint32_t sizeAfterReturn = size;
  platform::SleepMs(1800); // the late image has come and gone
  sim_->WaitIdle(Port());
  EXPECT_EQ(buffer, afterReturn) << "nothing written once the re-read returned";
  EXPECT_EQ(size, sizeAfterReturn);
  EXPECT_EQ(g_scans.Count(), 1u) << "nor given to the registered target";
  // The late image ended nothing: the next re-read waits for its own image and gets it.
  size = first.size;
  ASSERT_EQ(api_->BiSCNRetransmissionImage(handle, 9, &size, buffer.data(), &value, &status, &detail, 5000), KRV_SUCCESS);
  EXPECT_EQ(buffer, first.image);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, AReReadEndedByAPrinterThatStopsRespondingFails) {
  const int handle = OpenChecks();
  Register(handle);
  const ScanResult first = ScanOnce(handle, 10, '1', "1007");
  ASSERT_EQ(sim_->ScanFault(Port(), PMSIM_SCAN_LOSE, 0), 0u);
  std::vector<std::uint8_t> buffer(first.size, 0xEE);
  std::uint32_t size = first.size;
  std::uint8_t value = 0xEE, status = 0xEE, detail = 0xEE;
  std::atomic<int> result{1};
  std::thread reread([&] {
    result = api_->BiSCNRetransmissionImage(handle, 10, &size, buffer.data(), &value, &status, &detail, 20000);
  });
  while (sim_->Scanner(Port()).scans < 2 && LockDepth() < 2) platform::SleepMs(5);
  platform::SleepMs(100);
  sim_->Inject(Port(), 0x40002, pmsim::U32(5));
  reread.join();
  EXPECT_EQ(result.load(), KRV_ERR_ACCESS) << "the image never came: no success";
  sim_->Inject(Port(), 0x40002, pmsim::U32(1));
  EXPECT_EQ(LockDepth(), 0u);
  platform::SleepMs(300);
  EXPECT_EQ(g_scans.Count(), 1u) << "the re-read's end reaches no registered target";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, AStrayBlockWhileTheScanStartsEndsNothing) {
  const int handle = OpenChecks();
  Register(handle);
  ASSERT_EQ(sim_->InsertDocument(Port(), "1020"), 0u);
  Mark();
  // A block the printer sends while the scan is being prepared, before its scan command went.
  std::thread stray([&] {
    const Bytes prepare = krv::test::Scanning({'P', ' '});
    for (int waited = 0; waited < 5000; waited += 5) {
      const std::vector<Bytes> sent = Sent();
      if (std::find(sent.begin(), sent.end(), prepare) != sent.end()) break;
      platform::SleepMs(5);
    }
    sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes(8, 0x5A)));
  });
  EXPECT_EQ(api_->BiSCNReadImage(handle, 20, 1, 0, 0, nullptr, '1'), KRV_SUCCESS);
  stray.join();
  const std::vector<ScanResult> results = g_scans.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(IsJpeg(results[0].image)) << "the scan's own image, not the stray block";
  EXPECT_TRUE(WaitUnlocked());
  platform::SleepMs(300);
  EXPECT_EQ(g_scans.Count(), 1u);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, BlocksAreReadWithinThemselves) {
  const Bytes image = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  struct Case {
    const char* what;
    Bytes block;
    std::uint32_t size;  // the size variable
    Bytes buffer;        // the buffer's start
    std::uint8_t value, status, detail;
  } const cases[] = {
      {"a block shorter than its header: an empty result", Bytes(20, 0x5A), 0, Bytes(8, 0), 0, 0, 0},
      {"a header longer than the block: what the block holds, marked cut", ScanBlockOf(image, 0, 0x12, 100, 5000), 8, image,
       100, kScanStatusCut, 0x12},
      {"value source 1000", ScanBlockOf(image, 0, 0, 1000), 8, image, 0xFD, 0, 0},
      {"value source 128", ScanBlockOf(image, 0, 0, 128), 8, image, 0x90, 0, 0},
      {"value source -1", ScanBlockOf(image, 0, 0, -1), 8, image, 0xFF, 0, 0},
      {"the printer's own cut bit is not passed on", ScanBlockOf(image, 0x41, 0, 0), 8, image, 0, 0x01, 0},
      {"a failed scan (0x80): nothing copied", ScanBlockOf(image, 0x80, 0x07, 0), 8, Bytes(8, 0), 0, 0x80, 0x07},
      {"a failed scan (0x20): nothing copied", ScanBlockOf(image, 0x20, 0, 0), 8, Bytes(8, 0), 0, 0x20, 0},
  };
  const int handle = OpenChecks();
  Register(handle, 16);
  std::size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartPendingScan(handle);
    sim_->Inject(Port(), 0x2004A, c.block);
    const std::vector<ScanResult> results = g_scans.WaitFor(++delivered);
    ASSERT_EQ(results.size(), delivered);
    const ScanResult& r = results.back();
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(Bytes(g_scans.buffer.begin(), g_scans.buffer.begin() + 8), c.buffer);
    EXPECT_EQ(Bytes(g_scans.buffer.begin() + 8, g_scans.buffer.end()), Bytes(8, 0)) << "zero over the rest";
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_TRUE(WaitUnlocked()) << "the scan ended";
  }
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, StartingRules) {
  const int handle = OpenChecks();
  // Without a notification nothing is sent, and no scan stays busy.
  Mark();
  EXPECT_EQ(ScanFeeder(handle, 1, '0', "1008"), KRV_ERR_NO_BACK_PROC);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(LockDepth(), 0u);
  Register(handle);
  // The remembered unit limits the mode: after the port lock, before anything is sent.
  EXPECT_EQ(api_->BiSCNReadImage(handle, 1, 16, 0, 0, nullptr, '0'), KRV_ERR_PARAM) << "mode 16 on the feeder";
  ASSERT_EQ(sim_->ForeignLock(Port(), true), 0u);
  EXPECT_EQ(api_->BiSCNReadImage(handle, 1, 16, 0, 0, nullptr, '0'), KRV_ERR_LOCKED) << "the lock comes first";
  ASSERT_EQ(sim_->ForeignLock(Port(), false), 0u);
  ASSERT_EQ(api_->BiSCNSelectScanUnit(handle, '1'), KRV_SUCCESS);
  for (const std::uint8_t mode : {1, 2, 32}) {
    EXPECT_EQ(api_->BiSCNReadImage(handle, 1, mode, 0, 0, nullptr, '0'), KRV_ERR_PARAM) << int{mode} << " on the fixed unit";
  }
  EXPECT_EQ(Sent(), std::vector<Bytes>{Setting({' ', '1'})}) << "only the unit's selection";
  // The fixed unit scans in mode 16.
  ASSERT_EQ(sim_->InsertDocument(Port(), "1009"), 0u);
  ASSERT_EQ(api_->BiSCNReadImage(handle, 2, 16, 0, 0, nullptr, '0'), KRV_SUCCESS);
  ASSERT_EQ(g_scans.WaitFor(1).size(), 1u);
  EXPECT_TRUE(WaitUnlocked());
  // A printer that does not respond refuses the scan, and the failed start leaves nothing behind.
  sim_->Inject(Port(), 0x40002, pmsim::U32(5));
  EXPECT_EQ(api_->BiSCNReadImage(handle, 3, 16, 0, 0, nullptr, '0'), KRV_ERR_ACCESS);
  EXPECT_EQ(LockDepth(), 0u);
  sim_->Inject(Port(), 0x40002, pmsim::U32(1));
  sim_->Inject(Port(), 0x50001, pmsim::U32(0)); // back, and reporting its status
  ASSERT_EQ(sim_->InsertDocument(Port(), "1010"), 0u);
  EXPECT_EQ(api_->BiSCNReadImage(handle, 3, 16, 0, 0, nullptr, '0'), KRV_SUCCESS) << "the next one starts";
  ASSERT_EQ(g_scans.WaitFor(2).size(), 2u);
  EXPECT_TRUE(WaitUnlocked());
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, WhileAScanIsPending) {
  const int handle = OpenChecks();
  Register(handle);
  StartPendingScan(handle);
  std::uint8_t byte = 0;
  std::uint32_t size = 64;
  std::uint8_t buffer[64];
  // Exports that wait for a pending scan give up after their wait.
  EXPECT_EQ(ScanFeeder(handle, 2), KRV_ERR_EXEC_SCAN);
  EXPECT_EQ(api_->BiSCNCancelReadBack(handle), KRV_ERR_EXEC_SCAN);
  EXPECT_EQ(api_->BiSCNRetransmissionImage(handle, 1, &size, buffer, &byte, &byte, &byte, 100), KRV_ERR_EXEC_SCAN);
  EXPECT_EQ(api_->BiSCNGetImageFormat(handle, &byte), KRV_ERR_EXEC_SCAN);
  EXPECT_EQ(api_->BiMICRReadCheck(handle, 0, 255), KRV_ERR_EXEC_SCAN);
  // Those that do not wait answer at once.
  EXPECT_EQ(api_->BiSCNSetReadBackFunction(handle, OnScan, &size, buffer, &byte, &byte, &byte), KRV_ERR_ALREADY);
  EXPECT_EQ(api_->BiSCNSelectScanFace(handle, 0), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(LockDepth(), 1u) << "none of it touched the pending scan";
  // The document comes: the scan ends, and everything works again.
  ASSERT_EQ(sim_->InsertDocument(Port(), "1011"), 0u);
  ASSERT_EQ(g_scans.WaitFor(1).size(), 1u);
  EXPECT_TRUE(WaitUnlocked());
  EXPECT_EQ(api_->BiSCNGetImageFormat(handle, &byte), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, APendingScanEndsOnceWithItsEmptyResult) {
  struct Case {
    const char* what;
    std::function<void(Scanning&, int handle)> end;
  } const cases[] = {
      {"reset", [](Scanning& t, int h) { EXPECT_EQ(t.api_->BiResetPrinter(h), KRV_SUCCESS); }},
      {"connection lost", [](Scanning& t, int) { t.sim_->Inject(Port(), 0x40002, pmsim::U32(5)); }},
      {"power-off watchdog", [](Scanning& t, int) { t.sim_->PowerReport(Port(), 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    AddPrinter("Checks", "RP-Q5400V", kChecksPort).Number(u"/Control.TimeoutPowerOff", 200);
    Load();
    const int handle = OpenQueue("Checks");
    Register(handle, 64);
    StartPendingScan(handle);
    c.end(*this, handle);
    const std::vector<ScanResult> results = g_scans.WaitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size, 0u);
    EXPECT_EQ(results[0].status, 0x30);
    EXPECT_EQ(results[0].detail, 0x48);
    EXPECT_EQ(g_scans.buffer, Bytes(64, 0));
    EXPECT_TRUE(WaitUnlocked());
    // A document that comes now is scanned by nobody's request: no second result.
    sim_->Inject(Port(), 0x40002, pmsim::U32(1));
    sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes(10, 1)));
    platform::SleepMs(200);
    EXPECT_EQ(g_scans.Count(), 1u);
    EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  }
}

TEST_F(Scanning, ClosingOrUnloadingWithAScanPendingGivesThePortBack) {
  const int handle = OpenChecks();
  Register(handle);
  StartPendingScan(handle);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  const int again = OpenQueue("Checks");
  Register(again);
  StartPendingScan(again);
  api_->Unload();
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  EXPECT_EQ(g_scans.Count(), 0u);
}

TEST_F(Scanning, ACloseWaitsForTheEjectOfAnArrivingImage) {
  const int handle = OpenChecks();
  Register(handle);
  StartPendingScan(handle);
  // The eject sent for the image that comes holds the port lock while it waits for the printer to
  // be ready (here: never, as it seems to be coming up); a close made meanwhile must not close the
  // port under it (the fixture fails on the breach).
  ASSERT_EQ(sim_->SetConnectionState(Port(), 3, false), 0u);
  sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes(10, 1)), false);
  for (int i = 0; i < 500 && LockDepth() < 2; ++i) platform::SleepMs(2);
  ASSERT_EQ(LockDepth(), 2u) << "the eject holds the lock beside the scan's own";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  EXPECT_EQ(sim_->OpenHandles(), 0u);
  EXPECT_EQ(g_scans.WaitFor(1).size(), 1u) << "the scan ends once";
}

TEST_F(Scanning, ClosingDuringAReReadEndsItAndEveryNotification) {
  AddPrinter("Spare", "RP-Q300", "USB007"); // open throughout, so the threads of the library stay
  const int handle = OpenChecks();
  const int spare = OpenQueue("Spare");
  Register(handle);
  const std::size_t threadsBefore = ThreadCount();
  const ScanResult first = ScanOnce(handle, 11, '1', "1015");
  ASSERT_EQ(sim_->ScanFault(Port(), PMSIM_SCAN_LOSE, 0), 0u);
  std::vector<std::uint8_t> buffer(first.size);
  std::uint32_t size = first.size;
  std::uint8_t value = 0, status = 0, detail = 0;
  std::atomic<int> result{1};
  std::thread reread([&] {
    result = api_->BiSCNRetransmissionImage(handle, 11, &size, buffer.data(), &value, &status, &detail, 20000);
  });
  // The re-read waits for its image with its own notification in the slot, the registered one
  // aside; the printer is closed meanwhile.
  while (sim_->Sent(Port()).back() != krv::test::Scanning({'B', 11})) platform::SleepMs(5);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
  reread.join();
  EXPECT_NE(result.load(), KRV_SUCCESS) << "no image came";
  EXPECT_EQ(sim_->OpenHandles(), 1u) << "the spare printer's";
  // Both notifications ended, the one aside too: their threads are gone.
  for (int i = 0; i < 200 && ThreadCount() > threadsBefore - 1; ++i) platform::SleepMs(10);
  EXPECT_LE(ThreadCount(), threadsBefore - 1);
  EXPECT_EQ(api_->BiCloseMonPrinter(spare), KRV_SUCCESS);
}

// A scanner target that closes its own printer.
struct Closing {
  ApiLibrary* api = nullptr;
  int handle = 0;
  std::atomic<int> result{1};
} g_closing;

int KRV_CALLBACK OnScanClosing() {
  g_closing.result = g_closing.api->BiCloseMonPrinter(g_closing.handle);
  return OnScan();
}

TEST_F(Scanning, ATargetThatClosesItsPrinter) {
  const int handle = OpenChecks();
  g_closing.api = api_.get();
  g_closing.handle = handle;
  g_scans.Reset(64);
  ASSERT_EQ(api_->BiSCNSetReadBackFunction(handle, OnScanClosing, &g_scans.size, g_scans.buffer.data(), &g_scans.value,
                                           &g_scans.status, &g_scans.detail),
            KRV_SUCCESS);
  StartPendingScan(handle);
  sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes(10, 1)), false);
  ASSERT_EQ(g_scans.WaitFor(1).size(), 1u);
  EXPECT_EQ(g_closing.result.load(), KRV_SUCCESS);
  EXPECT_TRUE(WaitUnlocked());
  for (int i = 0; i < 200 && sim_->OpenHandles() != 0; ++i) platform::SleepMs(10);
  EXPECT_EQ(sim_->OpenHandles(), 0u);
}

TEST_F(Scanning, TheThreeFormsShareOneSlot) {
  const int handle = OpenChecks();
  std::atomic<int> messages{0};
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  TestWindows windows(0x4321, [&](std::uint32_t message, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
    if (message != 0x0111) return 0;
    wParam = w;
    lParam = l;
    g_scans.Record(nullptr);
    ++messages;
    return 0;
  });
  g_scans.Reset(64);
  ASSERT_EQ(api_->BiSCNSetReadBackWnd(handle, windows.Child(), &g_scans.size, g_scans.buffer.data(), &g_scans.value,
                                      &g_scans.status, &g_scans.detail),
            KRV_SUCCESS);
  std::uint32_t size = 8;
  std::uint8_t buffer[8], byte = 0;
  EXPECT_EQ(api_->BiSCNSetReadBackFunction(handle, OnScan, &size, buffer, &byte, &byte, &byte), KRV_ERR_ALREADY);
  EXPECT_EQ(api_->BiSCNSetReadBackFunctionEx(handle, OnScanEx, &size, buffer, &byte, &byte, &byte), KRV_ERR_ALREADY);
  StartPendingScan(handle);
  sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes{1, 2, 3}, 0, 0x09, 7));
  const std::vector<ScanResult> byWindow = g_scans.WaitFor(1);
  ASSERT_EQ(byWindow.size(), 1u);
  EXPECT_EQ(wParam, 0x4321u);
  EXPECT_EQ(lParam, reinterpret_cast<std::intptr_t>(windows.Child()));
  EXPECT_EQ(byWindow[0].image, (Bytes{1, 2, 3})) << "the variables were written before";
  EXPECT_EQ(byWindow[0].detail, 0x09);
  EXPECT_EQ(byWindow[0].value, 7);
  EXPECT_TRUE(WaitUnlocked());

  // The Ex form receives the port name.
  ASSERT_EQ(api_->BiSCNCancelReadBack(handle), KRV_SUCCESS);
  g_scans.Reset(64);
  ASSERT_EQ(api_->BiSCNSetReadBackFunctionEx(handle, OnScanEx, &g_scans.size, g_scans.buffer.data(), &g_scans.value,
                                             &g_scans.status, &g_scans.detail),
            KRV_SUCCESS);
  StartPendingScan(handle);
  sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes{4}));
  const std::vector<ScanResult> results = g_scans.WaitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].portName, kChecksPort);
  EXPECT_EQ(messages.load(), 1) << "the window is no longer registered";
  EXPECT_TRUE(WaitUnlocked());
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, CancellingTheNotificationEjectsFirst) {
  const int handle = OpenChecks();
  Mark();
  EXPECT_EQ(api_->BiSCNCancelReadBack(handle), KRV_SUCCESS) << "nothing registered";
  EXPECT_EQ(Sent(), std::vector<Bytes>{kEject}) << "the eject is sent all the same";
  Register(handle);
  // An eject that fails keeps the notification.
  ASSERT_EQ(sim_->Script(Port(), pmsim::Rule::Exact(kEject).Status(0x80000001).Times(1)), 0u);
  EXPECT_NE(api_->BiSCNCancelReadBack(handle), KRV_SUCCESS);
  std::uint32_t size = 8;
  std::uint8_t buffer[8], byte = 0;
  EXPECT_EQ(api_->BiSCNSetReadBackFunction(handle, OnScan, &size, buffer, &byte, &byte, &byte), KRV_ERR_ALREADY);
  EXPECT_EQ(api_->BiSCNCancelReadBack(handle), KRV_SUCCESS);
  EXPECT_EQ(api_->BiSCNSetReadBackFunction(handle, OnScan, &size, buffer, &byte, &byte, &byte), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, DeletingImages) {
  const int handle = OpenChecks();
  Register(handle);
  ScanOnce(handle, 5, '0', "1012");
  Mark();
  // Only an image the library holds a copy of is deleted, after the unit's selection.
  EXPECT_EQ(api_->BiSCNDeleteImage(handle, 6), KRV_ERR_PARAM);
  EXPECT_EQ(Sent(), std::vector<Bytes>{Setting({' ', '0'})});
  Mark();
  EXPECT_EQ(api_->BiSCNDeleteImage(handle, 5), KRV_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Setting({' ', '0'}), krv::test::Scanning({'D', 5})}));
  EXPECT_EQ(api_->BiSCNDeleteImage(handle, 5), KRV_ERR_PARAM) << "gone";
  // Id 0 deletes every image, here and on the printer.
  ScanOnce(handle, 7, '0', "1013");
  Mark();
  EXPECT_EQ(api_->BiSCNDeleteImage(handle, 0), KRV_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Setting({' ', '0'}), krv::test::Scanning({'E'})}));
  EXPECT_EQ(sim_->Scanner(Port()).images, 0u);
  std::uint32_t size = 64;
  std::uint8_t buffer[64], byte = 0;
  EXPECT_EQ(api_->BiSCNRetransmissionImage(handle, 7, &size, buffer, &byte, &byte, &byte, 300), KRV_ERR_TIMEOUT)
      << "no copy left anywhere";
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, TheScannersImagesCapacityPreScanAndClamp) {
  const int handle = OpenChecks();
  // The image list: an exactly filled array is a success; a short one says how many there are,
  // and its dump never goes past it.
  ASSERT_EQ(sim_->Script(Port(), pmsim::Rule::Exact(krv::test::Scanning({'F'}))
                                     .Reply({0x37, 0x46, 0x30, '3', 0x1F, '1', '2', 0x1F, '4', 0})),
            0u);
  std::uint16_t ids[4] = {};
  std::uint16_t count = 3;
  EXPECT_EQ(api_->BiSCNGetImageList(handle, &count, ids), KRV_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 12);
  EXPECT_EQ(ids[2], 4);
  TraceCapture trace;
  count = 1;
  EXPECT_EQ(api_->BiSCNGetImageList(handle, &count, ids), KRV_ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(RecordsAfter(trace, "<- USB004:BiSCNGetImageList"), std::vector<std::uint32_t>{2});

  std::uint32_t capacity = 0;
  ASSERT_EQ(sim_->SetScanner(Port(), 123456), 0u);
  EXPECT_EQ(api_->BiSCNGetImageRemainingCapacity(handle, &capacity), KRV_SUCCESS);
  EXPECT_EQ(capacity, 123456u);

  ASSERT_EQ(sim_->InsertDocument(Port(), "1014"), 0u);
  std::uint8_t value1 = 0;
  std::int8_t value2 = 0;
  EXPECT_EQ(api_->BiSCNPreScan(handle, &value1, &value2), KRV_SUCCESS);
  EXPECT_EQ(value1, 1) << "a document waits";
  EXPECT_EQ(value2, -3);

  // Both clamp exports clamp on the remembered unit.
  for (auto clamp : {api_->BiSCNClampPaper, api_->BiSCNClumpPaper}) {
    Mark();
    EXPECT_EQ(clamp(handle), KRV_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{krv::test::Scanning({'0', 4}), krv::test::Scanning({'T', 1})}));
  }
  ASSERT_EQ(api_->BiSCNSelectScanUnit(handle, '1'), KRV_SUCCESS);
  Mark();
  EXPECT_EQ(api_->BiSCNClampPaper(handle), KRV_SUCCESS);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{krv::test::Scanning({'P', 16}), krv::test::Scanning({'S', '0'})}));
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

// What a target that calls the extended-scanner exports saw.
struct FromInside {
  ApiLibrary* api = nullptr;
  int handle = 0;
  std::atomic<int> autoSize{1};
} g_inside;

int KRV_CALLBACK OnScanCallingIn() {
  std::uint8_t value = 0;
  g_inside.autoSize = g_inside.api->BiXSCNGetAutoSize(g_inside.handle, &value);
  return OnScan();
}

TEST_F(Scanning, TheExtendedScannerTakesEachImageInBeforeTheTarget) {
  AddPrinter("Checks", "RP-Q5400V", kChecksPort);
  Load();
  ASSERT_EQ(api_->BiXSCNEnable(0), KRV_SUCCESS);
  const int handle = OpenQueue("Checks");
  g_inside.api = api_.get();
  g_inside.handle = handle;
  g_scans.Reset(1u << 20);
  ASSERT_EQ(api_->BiSCNSetReadBackFunction(handle, OnScanCallingIn, &g_scans.size, g_scans.buffer.data(), &g_scans.value,
                                           &g_scans.status, &g_scans.detail),
            KRV_SUCCESS);
  ASSERT_EQ(api_->BiXSCNSetRotate(handle, 0), KRV_SUCCESS);
  ScanOnce(handle, 4, '0', "3001");
  // Inside the target the scan is still being delivered; the extended scanner waits for it.
  EXPECT_EQ(g_inside.autoSize.load(), KRV_ERR_EXEC_SCAN);
  // The image was taken in: the document measured in it, a crop of it stored and read back.
  std::uint16_t width = 0, height = 0;
  ASSERT_EQ(api_->BiXSCNGetDocumentSize(handle, &width, &height), KRV_SUCCESS);
  EXPECT_NEAR(width, 1520, 20) << "the drawn check, 1197 pixels at 200 dpi";
  EXPECT_LT(height, 1016) << "less than the scan's 800 rows";
  ASSERT_EQ(api_->BiXSCNDefineCropArea(handle, 1, 0, 0, 0xFFFF, 0xFFFF), KRV_SUCCESS);
  char front[] = "front";
  ASSERT_EQ(api_->BiXSCNStoreImage(handle, 4, front, nullptr, 1), KRV_SUCCESS);
  std::vector<std::uint8_t> stored(1u << 20);
  std::uint32_t size = static_cast<std::uint32_t>(stored.size());
  ASSERT_EQ(api_->BiXSCNRetrieveImage(handle, 4, front, nullptr, &size, stored.data()), KRV_SUCCESS);
  EXPECT_TRUE(IsJpeg(Bytes(stored.begin(), stored.begin() + size)));

  // A block the intake cannot read is still delivered; no image is left to store.
  StartPendingScan(handle);
  sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes(64, 0x5A)));
  const std::vector<ScanResult> results = g_scans.WaitFor(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].size, 64u);
  ASSERT_TRUE(WaitUnlocked());
  EXPECT_NE(api_->BiXSCNStoreImage(handle, 5, front, nullptr, 1), KRV_SUCCESS);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);
}

TEST_F(Scanning, TheTrace) {
  const int handle = OpenChecks();
  TraceCapture trace;
  Register(handle, 16);
  StartPendingScan(handle);
  sim_->Inject(Port(), 0x2004A, ScanBlockOf(Bytes(20, 0x31), 0x00, 0x05, 100));
  ASSERT_EQ(g_scans.WaitFor(1).size(), 1u);
  ASSERT_TRUE(WaitUnlocked());
  EXPECT_EQ(api_->BiSCNMICRFunction(handle, 0, nullptr), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiSCNMICRCancelFunction(99, 0x1234), KRV_ERR_NOT_SUPPORT);
  EXPECT_EQ(api_->BiCloseMonPrinter(handle), KRV_SUCCESS);

  const std::vector<std::string> lines = trace.Lines();
  const std::string h = "00000001";
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // The registration, its target's address aside, and the registered buffer dumped with its
  // length and its bytes masked.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("-> USB004:BiSCNSetReadBackFunction," + h + ",", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(",00000010,[],00,00,00"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(0, 6), "16: 2A");
  EXPECT_TRUE(has("-> USB004:BiSCNReadImage," + h + ",0001,10,00,00,[],30"));
  EXPECT_TRUE(has("<- USB004:BiSCNReadImage," + h + ",0001,10,00,00,[],30,<00000000>"));
  EXPECT_TRUE(has("-> USB004:CallbackScanner," + h + ",Set read info."));
  EXPECT_TRUE(has("-> USB004:CallbackScanner," + h + ",00000014,00000014,64,40,05"));
  EXPECT_TRUE(has("<- USB004:CallbackScanner," + h + ",00000014,00000014,64,40,05,<0000000000000000>"));
  const std::string nobody(9, ' ');
  EXPECT_TRUE(has("-> " + nobody + ":BiSCNMICRCancelFunction,00000063,1234"));
  EXPECT_TRUE(has("<- " + nobody + ":BiSCNMICRCancelFunction,00000063,1234,<FFFFFF9C>"));
  for (const std::string& line : lines) EXPECT_EQ(line.find("BiSCNMICRFunction"), std::string::npos);
  // No image byte reaches the trace in the clear.
  for (const std::string& line : lines) EXPECT_EQ(line.find("31 31 31"), std::string::npos) << line;
}

} // namespace
} // namespace krv::test
