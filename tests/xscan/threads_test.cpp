// The image state shared by the scanner notification's thread, which takes each scan in, and
// the application's threads, which change the settings, crop, store, retrieve and clear at the
// same time: every call ends with one of its own results, every retrieved image is whole, and
// nothing races (the ThreadSanitizer build runs it too).
#include "xscan_support.h"

#include "KrvStmApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace krv::test {
namespace {

using Storage = CExScanData::Storage;

TEST(ImageStateThreads, IntakeBesideStoresRetrievesAndClears) {
  StoredFolder folder;
  for (const Storage storage : {Storage::Memory, Storage::File}) {
    Intake intake(true, true, '1');
    CExScanData& scan = *intake.scan;
    ASSERT_EQ(scan.DefineCropArea(1, 0, 0, 0, 0), 0);
    // Two scans of different sizes, and one that is not an image.
    const std::vector<Bytes> blocks = {ScanBlock(kFormatBmp, Bmp(Bordered(120, 90, 5))),
                                       ScanBlock(kFormatBmp, Bmp(Bordered(200, 60, 4))), ScanBlock(kFormatBmp, Bytes(80, 3))};
    std::atomic<bool> done{false};
    std::thread notification([&] {
      for (int i = 0; i < 300; ++i) scan.SetScanImage(blocks[i % 3].data(), blocks[i % 3].size());
      done = true;
    });
    const std::set<std::int32_t> storeResults = {0, KRV_ERR_ALREADY, KRV_ERR_IMAGE_FULL, KRV_ERR_SCAN_FAILED, KRV_ERR_NO_IMAGE};
    const std::set<std::int32_t> retrieveResults = {0, KRV_ERR_NO_MATCH};
    int stored = 0;
    int retrieved = 0;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint32_t round = 0; !done || round < 50; ++round) {
      const std::uint32_t id = round % 7 + 1;
      const std::int32_t s = scan.StoreImage(storage, 1, id, nullptr, nullptr, 1);
      EXPECT_TRUE(storeResults.count(s) == 1) << s;
      stored += s == 0;
      std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
      const std::int32_t r = scan.RetrieveImage(1, id, nullptr, nullptr, &size, buffer.data());
      EXPECT_TRUE(retrieveResults.count(r) == 1) << r;
      if (r == 0) {
        ++retrieved;
        const imgtest::Decoded decoded = imgtest::Decode(Bytes(buffer.begin(), buffer.begin() + size));
        EXPECT_EQ(decoded.result, IPIMG_OK);
        // Area 1 was defined on the default document: the crop is that size, padded with white.
        EXPECT_EQ(decoded.image.Width(), 1197);
        EXPECT_EQ(decoded.image.Height(), 536);
      }
      if (round % 5 == 4) {
        EXPECT_EQ(scan.ClearImage(1, 0, 0, nullptr, nullptr), 0);
      }
      scan.SetRotate(round % 2 == 0);
      scan.SetCutSize(round % 3);
      std::uint32_t w = 0;
      std::uint32_t h = 0;
      scan.DocumentSize(&w, &h);
    }
    notification.join();
    EXPECT_GT(stored, 0);
    EXPECT_GT(retrieved, 0);
    scan.ClearImage(1, 0, 0, nullptr, nullptr);
  }
}

} // namespace
} // namespace krv::test
