// Crop areas and stored images of a printer's scan-data state: the areas on the document, the
// crop of the current image padded with white, storing in memory and in files, what refuses a
// store, retrieving and clearing; and the files themselves: the user's own folder, the names,
// no link followed, nothing handed out that is not what was stored.
#include "xscan_support.h"

#include "KrvStmApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace krv::test {
namespace {

namespace fs = std::filesystem;
using Storage = CExScanData::Storage;

constexpr int kHandle = 1;

// Scan data holding a 1197 x 536 current image of type 3 (stored as BMP), with area 1.
struct Stored : Intake {
  // Built after the Intake base and before the constructor body, so the body can encode it. Tests
  // read it later as the reference pixels for a crop.
  Image scanned = imgtest::Pattern(1197, 536);
  explicit Stored(std::uint32_t format = kFormatBmp) {
    // The block holds BMP bytes whatever `format` says, because the format only decides how a
    // store encodes the image.
    EXPECT_EQ(TakeIn(ScanBlock(format, Bmp(scanned))), 0);
    // Area 1 comes out as the whole document whatever coordinates it is given, so the zeros here
    // are not an empty area. At 1197 x 536 pixels that is 1520 x 680 tenths of a millimetre.
    EXPECT_EQ(scan->DefineCropArea(1, 0, 0, 0, 0), 0);
  }
  // A null name is passed on as null, meaning not given, while "" is passed as an empty string.
  // The wide copies are named locals so that the pointers from c_str() stay valid during the call.
  std::int32_t Store(Storage storage, std::uint32_t id, const char* name1, const char* name2, std::uint8_t area = 1) {
    const WString w1 = name1 ? Wide(name1) : WString();
    const WString w2 = name2 ? Wide(name2) : WString();
    return scan->StoreImage(storage, kHandle, id, name1 ? w1.c_str() : nullptr, name2 ? w2.c_str() : nullptr, area);
  }
  // Retrieves into a buffer of `capacity` bytes (all of it when 0): the result, the bytes.
  std::int32_t Retrieve(std::uint32_t id, const char* name1, const char* name2, Bytes& out, std::uint32_t capacity = 1 << 22) {
    const WString w1 = name1 ? Wide(name1) : WString();
    const WString w2 = name2 ? Wide(name2) : WString();
    out.assign(capacity, 0xCC);
    // The size goes in as the room in the buffer and comes back as the size of the image.
    std::uint32_t size = capacity;
    const std::int32_t result =
        scan->RetrieveImage(kHandle, id, name1 ? w1.c_str() : nullptr, name2 ? w2.c_str() : nullptr, &size, out.data());
    // After a failure `out` is emptied, so no test can take the fill bytes for image data. The
    // reported size is kept apart in lastSize, since some failures report it too.
    out.resize(result == 0 ? size : 0);
    lastSize = size;
    return result;
  }
  // The flags choose which arguments must match: 1 the id, 2 the first name, 4 the second name.
  // They add up, so 5 asks for id and second name together, and 0 clears everything. Arguments
  // whose flag is not set are ignored.
  std::int32_t Clear(std::uint8_t flags, std::uint32_t id, const char* name1, const char* name2) {
    const WString w1 = name1 ? Wide(name1) : WString();
    const WString w2 = name2 ? Wide(name2) : WString();
    return scan->ClearImage(kHandle, flags, id, name1 ? w1.c_str() : nullptr, name2 ? w2.c_str() : nullptr);
  }
  std::uint32_t lastSize = 0;
};

// A decoding error is recorded with EXPECT rather than ASSERT, because ASSERT cannot be used in a
// function that returns a value. The caller then goes on with whatever image came back.
Image DecodedBmp(const Bytes& data) {
  imgtest::Decoded decoded = imgtest::Decode(data);
  EXPECT_EQ(decoded.result, IPIMG_OK);
  return decoded.image;
}

// Binary mode keeps Windows from translating line ends, so the result can be compared byte for
// byte. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The areas are checked against the document size in force before any scan, 1520 x 680. 0xFFFF
// stands for the far edge: the first row asks for it in both directions and gets 1520 and 680. x2
// and y2 may lie on the edge, but x1 and y1 must lie before it.
TEST(CropAreas, AreasMustLieOnTheDocument) {
  struct Case {
    std::uint8_t id;
    std::uint16_t x1, y1, x2, y2;
    std::int32_t result;
    std::uint32_t area[4]; // what is defined for the id after a success
  } cases[] = {
      {2, 0, 0, 0xFFFF, 0xFFFF, 0, {0, 0, 1520, 680}},
      {2, 1520, 0, 0xFFFF, 10, KRV_ERR_PARAM, {}}, // refused by x1 alone: x2 is the edge
      {2, 0, 680, 10, 0xFFFF, KRV_ERR_PARAM, {}},  // and by y1 alone
      {2, 0, 0, 1521, 680, KRV_ERR_PARAM, {}},
      {2, 0, 0, 1520, 681, KRV_ERR_PARAM, {}},
      {2, 100, 0, 100, 50, KRV_ERR_PARAM, {}},
      {2, 0, 0, 0, 50, KRV_ERR_PARAM, {}},
      {3, 1519, 679, 1520, 680, 0, {1519, 679, 1520, 680}},
      {1, 5, 5, 6, 6, 0, {0, 0, 1520, 680}},
  };
  for (const Case& c : cases) {
    // A fresh state for each row, so that an area defined by an earlier row cannot make a refused
    // one look defined.
    Intake intake;
    EXPECT_EQ(intake.scan->DefineCropArea(c.id, c.x1, c.y1, c.x2, c.y2), c.result) << int(c.id) << " " << c.x1;
    std::uint32_t a[4] = {};
    const bool defined = intake.scan->FindCropArea(c.id, &a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(defined, c.result == 0);
    // Refused rows leave `area` empty, so it is compared only where an area exists.
    if (defined) {
      EXPECT_EQ(std::vector<std::uint32_t>(a, a + 4), std::vector<std::uint32_t>(c.area, c.area + 4));
    }
  }
  Intake intake;
  ASSERT_EQ(intake.scan->DefineCropArea(2, 0, 0, 10, 10), 0);
  ASSERT_EQ(intake.scan->DefineCropArea(0, 0, 0, 0, 0), 0);
  std::uint32_t a[4];
  EXPECT_FALSE(intake.scan->FindCropArea(2, &a[0], &a[1], &a[2], &a[3])) << "area 0 deletes them all";
}

// Tenths of a millimetre become pixels as 2000 x / 2540, rounded down, and the last pixel is
// included. Area 3 runs from 1400, column 1102, to 1600, column 1259, which is 158 columns. The
// image ends at column 1196, so 95 of them are scanned and 63 are white. Its 100 down reach row
// 78, giving 79 rows.
TEST(CropAreas, ACropPastTheScannedImageIsPaddedWithWhite) {
  Stored s;
  ASSERT_EQ(s.scan->DefineCropArea(2, 1400, 0, 1520, 100), 0);
  // The larger size must be set before areas 3 and 4 are defined, as 1600 and 1700 lie past the
  // right edge of a 1520 wide document.
  s.scan->SetDocumentSize(1700, 680);
  ASSERT_EQ(s.scan->DefineCropArea(3, 1400, 0, 1600, 100), 0);
  ASSERT_EQ(s.scan->DefineCropArea(4, 1600, 0, 1700, 100), 0);
  ASSERT_EQ(s.Store(Storage::Memory, 1, nullptr, nullptr, 1), 0);
  ASSERT_EQ(s.Store(Storage::Memory, 3, nullptr, nullptr, 3), 0);
  ASSERT_EQ(s.Store(Storage::Memory, 4, nullptr, nullptr, 4), 0);
  Bytes data;
  ASSERT_EQ(s.Retrieve(1, nullptr, nullptr, data), 0);
  // Area 1 was defined while the document was 1520 wide and is not stretched by the later size.
  // Its right edge gives column 1196 and its bottom edge row 535, exactly the last ones of the
  // image.
  EXPECT_EQ(DecodedBmp(data).Packed(), s.scanned.Packed()) << "the whole document is the whole image";

  ASSERT_EQ(s.Retrieve(3, nullptr, nullptr, data), 0);
  const Image padded = DecodedBmp(data);
  ASSERT_EQ(padded.Width(), 158);
  ASSERT_EQ(padded.Height(), 79);
  bool same = true;
  for (int y = 0; y < 79; ++y) {
    // The pixels are gathered into one flag, so that a wrong crop gives a single failure instead
    // of up to 12482.
    for (int x = 0; x < 158; ++x) same = same && padded.At(x, y) == (x < 95 ? s.scanned.At(1102 + x, y) : 255);
  }
  EXPECT_TRUE(same) << "columns 1102 to 1196 of the image, then white";

  ASSERT_EQ(s.Retrieve(4, nullptr, nullptr, data), 0);
  const Image white = DecodedBmp(data);
  // From column 1259 to column 1338 the area lies wholly past the image. The store still succeeds
  // and gives plain white.
  EXPECT_EQ(white.Width(), 80);
  EXPECT_EQ(white.Height(), 79);
  EXPECT_EQ(white.Packed(), Bytes(80 * 79, 255));
}

// The store answers from how the last intake ended, and its codes differ from the intake's own: a
// refused type becomes KRV_ERR_SCAN_FORMAT and corrupt data KRV_ERR_SCAN_FAILED. The last row is
// different, as format 1234 is taken in with success and the store fails only when it has to pick
// an encoding.
TEST(StoredImages, WithoutAnImageAStoreSaysWhy) {
  const Bytes bmp = Bmp(imgtest::Pattern(50, 40));
  struct Case {
    const char* what;
    Bytes block; // empty: no intake at all
    std::int32_t result;
  } cases[] = {
      {"no scan yet", {}, KRV_ERR_NO_IMAGE},
      {"an image type that is not taken in", ScanBlock(kFormatNone, bmp), KRV_ERR_SCAN_FORMAT},
      {"no header", Bytes(10, 0), KRV_ERR_NO_DATA},
      {"corrupt data", ScanBlock(kFormatBmp, Bytes(100, 1)), KRV_ERR_SCAN_FAILED},
      {"a format value of no type", ScanBlock(1234, bmp), KRV_ERR_IMAGE_FAILED},
  };
  for (const Case& c : cases) {
    Intake intake;
    // The intake result is not checked here, because several rows are meant to fail at this step
    // and the store's answer is what counts.
    if (!c.block.empty()) intake.TakeIn(c.block);
    // With area 1 defined, a missing crop area cannot be the reason for the refusal.
    ASSERT_EQ(intake.scan->DefineCropArea(1, 0, 0, 0, 0), 0);
    EXPECT_EQ(intake.scan->StoreImage(Storage::Memory, kHandle, 5, nullptr, nullptr, 1), c.result) << c.what;
    EXPECT_EQ(intake.scan->StoredImageCount(), 0u);
  }
}

TEST(StoredImages, WhatRefusesAStore) {
  Stored s;
  // The image that the first two rows collide with. The other rows use id 6, so that only the
  // fault they name can refuse them.
  ASSERT_EQ(s.Store(Storage::Memory, 5, "front", "acct"), 0);
  // This string has to outlive the table, which keeps only a pointer to its characters.
  const std::string tooLong(260, 'n');
  struct Case {
    const char* what;
    std::uint32_t id;
    const char* name1;
    const char* name2;
    std::uint8_t area;
    std::int32_t result;
  } cases[] = {
      {"the same id and names in other letters", 5, "FRONT", "Acct", 1, KRV_ERR_ALREADY},
      {"the id alone, when an image has it", 5, nullptr, nullptr, 1, KRV_ERR_ALREADY},
      {"an area not defined", 6, nullptr, nullptr, 9, KRV_ERR_NO_CROP_AREA},
      {"an asterisk", 6, "fr*nt", nullptr, 1, KRV_ERR_PARAM},
      {"a backslash", 6, nullptr, "a\\b", 1, KRV_ERR_PARAM},
      {"a slash", 6, "../x", nullptr, 1, KRV_ERR_PARAM},
      {"a colon", 6, "c:", nullptr, 1, KRV_ERR_PARAM},
      {"a control character", 6, "a\tb", nullptr, 1, KRV_ERR_PARAM},
      {"a leading blank", 6, " front", nullptr, 1, KRV_ERR_PARAM},
      {"a name longer than a path", 6, tooLong.c_str(), nullptr, 1, KRV_ERR_PARAM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Store(Storage::Memory, c.id, c.name1, c.name2, c.area), c.result) << c.what;
  }
  // None of the refused stores may leave a record, so only the first image counts.
  EXPECT_EQ(s.scan->StoredImageCount(), 1u);
  // One character fewer than the refused 260. Such a length passes only in memory, as a file name
  // has a limit of its own.
  EXPECT_EQ(s.Store(Storage::Memory, 6, std::string(259, 'n').c_str(), "", 1), 0) << "259 characters fit in memory";
}

TEST(StoredImages, AtMost255AreStored) {
  Stored s;
  // A small area of 79 x 79 pixels keeps 255 stored images cheap.
  s.scan->DefineCropArea(2, 0, 0, 100, 100);
  for (std::uint32_t id = 1; id <= 255; ++id) ASSERT_EQ(s.Store(Storage::Memory, id, nullptr, nullptr, 2), 0) << id;
  EXPECT_EQ(s.Store(Storage::Memory, 256, nullptr, nullptr, 2), KRV_ERR_IMAGE_FULL);
  // The asterisk and the undefined area 99 would each refuse this store too, so the result shows
  // that the count is checked first.
  EXPECT_EQ(s.Store(Storage::Memory, 256, "*", nullptr, 99), KRV_ERR_IMAGE_FULL) << "before any other check";
  // Clearing one image by its id frees one place, which is enough for the store that was refused.
  ASSERT_EQ(s.Clear(1, 17, nullptr, nullptr), 0);
  EXPECT_EQ(s.Store(Storage::Memory, 256, nullptr, nullptr, 2), 0);
}

TEST(StoredImages, RetrieveCopiesWhatFitsAndSaysTheSize) {
  Stored s;
  ASSERT_EQ(s.Store(Storage::Memory, 5, "front", nullptr), 0);
  Bytes data;
  // Ten bytes are too few. The call fails but still reports the size needed, so a caller can ask
  // once for the size and again with a buffer that fits.
  EXPECT_EQ(s.Retrieve(5, "front", nullptr, data, 10), KRV_ERR_BUFFER_OVERFLOW);
  const std::uint32_t size = s.lastSize;
  // The BMP is not compressed: one byte for each pixel, with the headers on top.
  EXPECT_GT(size, 1197u * 536);
  // A buffer of exactly the reported size is enough.
  EXPECT_EQ(s.Retrieve(5, "FRONT", nullptr, data, size), 0);
  EXPECT_EQ(data.size(), size);
  EXPECT_EQ(s.Retrieve(5, nullptr, nullptr, data), 0) << "a name not given matches any";
  EXPECT_EQ(s.Retrieve(5, "back", nullptr, data), KRV_ERR_NO_MATCH);
  EXPECT_EQ(s.Retrieve(6, nullptr, nullptr, data), KRV_ERR_NO_MATCH);
  // A name with a forbidden character is refused as a bad parameter, not reported as an image that
  // was not found.
  EXPECT_EQ(s.Retrieve(5, "a|b", nullptr, data), KRV_ERR_PARAM);
  EXPECT_EQ(s.Retrieve(5, "front", nullptr, data), 0) << "a retrieved image stays stored";

  // Deleting all crop areas also blocks access to the stored images: retrieving finds no match,
  // and neither does clearing everything, although image 5 was there a moment ago.
  ASSERT_EQ(s.scan->DefineCropArea(0, 0, 0, 0, 0), 0);
  EXPECT_EQ(s.Retrieve(5, "front", nullptr, data), KRV_ERR_NO_MATCH) << "no crop area defined";
  EXPECT_EQ(s.Clear(0, 0, nullptr, nullptr), KRV_ERR_NO_MATCH);
}

TEST(StoredImages, ClearMatchesByTheFlagsIgnoringCase) {
  Stored s;
  ASSERT_EQ(s.Store(Storage::Memory, 1, "front", "a"), 0);
  ASSERT_EQ(s.Store(Storage::Memory, 2, "Front", "b"), 0);
  ASSERT_EQ(s.Store(Storage::Memory, 3, "back", "a"), 0);
  // Matches images 1 and 2, whose first names differ only in case. The id of 0 plays no part, as
  // its flag is not set.
  EXPECT_EQ(s.Clear(2, 0, "FRONT", nullptr), 0);
  EXPECT_EQ(s.scan->StoredImageCount(), 1u);
  EXPECT_EQ(s.Clear(2, 0, "FRONT", nullptr), KRV_ERR_NO_MATCH) << "nothing left to match";
  // Image 3 has the right id, but its second name is "a", so nothing is cleared.
  EXPECT_EQ(s.Clear(5, 3, nullptr, "b"), KRV_ERR_NO_MATCH) << "id and name2 must both match";
  EXPECT_EQ(s.Clear(5, 3, nullptr, "A"), 0);
  // Clearing everything succeeds on an empty store, unlike a clear by name or id that finds
  // nothing. The crop area defined by Stored is still there, and without one this call would fail.
  EXPECT_EQ(s.Clear(0, 0, nullptr, nullptr), 0) << "all, also when nothing is stored";
}

TEST(StoredFiles, FilesGoToTheUsersOwnFolderUnderTheirNames) {
  StoredFolder folder;
  Stored s;
  const std::string dir = folder.Folder();
  // The nameless image has to come first. A store without names matches any image with the same
  // id, so after "front" and "acct" it would be refused with KRV_ERR_ALREADY.
  ASSERT_EQ(s.Store(Storage::File, 5, nullptr, nullptr), 0);
  ASSERT_EQ(s.Store(Storage::File, 5, "front", "acct"), 0);
  // Id 0 is left out of the file name, which becomes 1XSCN_a_.bmp.
  ASSERT_EQ(s.Store(Storage::File, 0, "a", nullptr), 0);
  for (const char* name : {"1XSCN5__.bmp", "1XSCN5_front_acct.bmp", "1XSCN_a_.bmp"}) {
    EXPECT_TRUE(fs::is_regular_file(dir + name)) << name;
  }
  // The last argument is the image type and picks the extension: 6 gives .jpg, 1 gives .tif and 0
  // gives .bin. The number in front is the handle, 12 in the last of these calls.
  EXPECT_EQ(CExScanData::ImageFileName(1, 5, KRV_W("front"), KRV_W("acct"), 6), Wide("1XSCN5_front_acct.jpg"));
  EXPECT_EQ(CExScanData::ImageFileName(1, 5, nullptr, nullptr, 1), Wide("1XSCN5__.tif"));
  EXPECT_EQ(CExScanData::ImageFileName(12, 0, nullptr, KRV_W("b"), 0), Wide("12XSCN__b.bin"));
#ifndef _WIN32
  // rfind with position 0 tests only the start of the string, so this asks whether the folder's
  // path begins with the scratch path and the prefix.
  EXPECT_EQ(dir.rfind(folder.Scratch().Path() + "/krvstm-", 0), 0u) << dir;
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << "only the user may enter";
  EXPECT_EQ(fs::status(dir + "1XSCN5__.bmp").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  Bytes data;
  // The lookup ignores case, while the file keeps the spelling it was stored with.
  ASSERT_EQ(s.Retrieve(5, "FRONT", "ACCT", data), 0);
  EXPECT_EQ(std::string(data.begin(), data.end()), ReadAll(dir + "1XSCN5_front_acct.bmp"));

  // A close drops the records but leaves the files.
  s.scan->Release();
  EXPECT_TRUE(fs::is_regular_file(dir + "1XSCN5_front_acct.bmp"));
}

TEST(StoredFiles, NamesThatWouldBeCutOrShareAFileAreRefused) {
  StoredFolder folder;
  Stored s;
  const std::string n120(120, 'n');
  EXPECT_EQ(s.Store(Storage::File, 1, n120.c_str(), n120.c_str()), KRV_ERR_PARAM) << "a file name past 255 characters";
  EXPECT_EQ(s.Store(Storage::File, 1, n120.c_str(), "short"), 0);
  // Two pairs of names that make one file name.
  EXPECT_EQ(s.Store(Storage::File, 2, "a_b", "c"), 0);
  // Both pairs would be written as 1XSCN2_a_b_c.bmp. The names themselves differ, so comparing id
  // and names would not find the clash; the file name has to be compared as well.
  EXPECT_EQ(s.Store(Storage::File, 2, "a", "b_c"), KRV_ERR_ALREADY);
  EXPECT_EQ(s.Store(Storage::Memory, 2, "a", "b_c"), 0) << "no file, no clash";
  // Multi-byte characters count in UTF-8 too.
  std::string wide;
  // Each of these characters takes two bytes in UTF-8, so 90 of them make 180 bytes.
  for (int i = 0; i < 90; ++i) wide += "\xC3\xA9"; // é
  EXPECT_EQ(s.Store(Storage::File, 3, wide.c_str(), nullptr), 0);
  // 180 characters would pass a limit of 255 counted in characters, but they take 360 bytes.
  EXPECT_EQ(s.Store(Storage::File, 4, (wide + wide).c_str(), nullptr), KRV_ERR_PARAM);
}

TEST(StoredFiles, AFileThatNoLongerHoldsTheImageIsNeverHandedOut) {
  StoredFolder folder;
  Stored s;
  const std::string path = folder.Folder() + "1XSCN5__.bmp";
  ASSERT_EQ(s.Store(Storage::File, 5, nullptr, nullptr), 0);
  // Kept so that the file can be put back exactly as it was further down.
  const std::string stored = ReadAll(path);
  Bytes data;

  std::string changed = stored;
  // XOR with a value other than zero surely changes the byte. The length stays right, so only a
  // check of the contents can notice it.
  changed[changed.size() / 2] ^= 0x55; // the same length, other bytes: another's image
  // The unnamed stream is closed at the end of the statement, so the bytes are in the file before
  // the retrieve reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
  EXPECT_EQ(s.Retrieve(5, nullptr, nullptr, data), KRV_ERR_FILE_READ);

  std::ofstream(path, std::ios::binary | std::ios::trunc) << stored.substr(0, stored.size() - 1);
  EXPECT_EQ(s.Retrieve(5, nullptr, nullptr, data), KRV_ERR_FILE_READ) << "cut short";
  // The size comes from what was recorded at the store, not from the file, which is now one byte
  // shorter.
  EXPECT_EQ(s.lastSize, stored.size()) << "the size stored all the same";

  std::ofstream(path, std::ios::binary | std::ios::trunc) << stored;
  // A failed retrieve does not spoil the record: with the right bytes back in place the image can
  // be had again.
  EXPECT_EQ(s.Retrieve(5, nullptr, nullptr, data), 0);

  fs::remove(path);
  // A missing file gives a different error from a file with the wrong contents, which is
  // KRV_ERR_FILE_READ.
  EXPECT_EQ(s.Retrieve(5, nullptr, nullptr, data), KRV_ERR_FILE_CREATE);
  EXPECT_EQ(s.Clear(1, 5, nullptr, nullptr), 0) << "a file already gone still clears its image";
  EXPECT_EQ(s.scan->StoredImageCount(), 0u);
}

TEST(StoredFiles, ClearDeletesTheFilesOfTheImagesItClears) {
  StoredFolder folder;
  Stored s;
  const std::string dir = folder.Folder();
  ASSERT_EQ(s.Store(Storage::File, 1, "front", nullptr), 0);
  ASSERT_EQ(s.Store(Storage::File, 2, "FRONT", "x"), 0);
  ASSERT_EQ(s.Store(Storage::File, 3, "back", nullptr), 0);
  // One clear by first name takes both spellings, and each file is deleted under the spelling it
  // was stored with.
  EXPECT_EQ(s.Clear(2, 0, "Front", nullptr), 0);
  EXPECT_FALSE(fs::exists(dir + "1XSCN1_front_.bmp"));
  EXPECT_FALSE(fs::exists(dir + "1XSCN2_FRONT_x.bmp"));
  EXPECT_TRUE(fs::exists(dir + "1XSCN3_back_.bmp"));
  EXPECT_EQ(s.Clear(0, 0, nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(dir + "1XSCN3_back_.bmp"));
}

// What keeps a stored image's file from being deleted: a folder put in its place, and on
// Windows a viewer holding it open (a sharing violation). Each makes the hold and gives a way
// to end it.
struct Hold {
  const char* what;
  // Called with the path of the image's file, it sets up the hold and returns the function that
  // ends it.
  std::function<std::function<void()>(const std::string& path)> make;
};
std::vector<Hold> Holds() {
  std::vector<Hold> holds = {{"a folder in its place", [](const std::string& path) -> std::function<void()> {
                                fs::remove(path);
                                fs::create_directory(path);
                                // The file inside matters, since an empty folder could be removed
                                // by a plain delete.
                                std::ofstream(path + "/inside") << "x";
                                // The path is captured by copy. The caller passes a temporary
                                // string, which is gone by the time the hold is ended.
                                return [path] { fs::remove_all(path); };
                              }}};
#ifdef _WIN32
  holds.push_back({"a viewer holding it", [](const std::string& path) -> std::function<void()> {
                     // The handle shares reading but not deleting, so Windows refuses to delete
                     // the file until the handle is closed.
                     const HANDLE viewer = ::CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, 0, nullptr);
                     EXPECT_NE(viewer, INVALID_HANDLE_VALUE);
                     return [viewer] { ::CloseHandle(viewer); };
                   }});
#endif
  return holds;
}

TEST(StoredFiles, AFileThatCannotBeDeletedIsReportedAndStaysStored) {
  for (const Hold& hold : Holds()) {
    StoredFolder folder;
    Stored s;
    const std::string dir = folder.Folder();
    ASSERT_EQ(s.Store(Storage::File, 5, nullptr, nullptr), 0);
    ASSERT_EQ(s.Store(Storage::File, 6, nullptr, nullptr), 0);
    const std::function<void()> release = hold.make(dir + "1XSCN5__.bmp");
    // Clearing everything goes on past the file it cannot delete and reports the failure at the
    // end result. The record of image 5 stays, so the clear can be tried again.
    EXPECT_EQ(s.Clear(0, 0, nullptr, nullptr), KRV_ERR_FILE_CREATE) << hold.what;
    EXPECT_FALSE(fs::exists(dir + "1XSCN6__.bmp")) << hold.what << ": the others are deleted all the same";
    EXPECT_EQ(s.scan->StoredImageCount(), 1u) << hold.what << ": the image whose file stayed is still known";
    EXPECT_EQ(s.Clear(1, 5, nullptr, nullptr), KRV_ERR_FILE_CREATE) << hold.what;
    release();
    // After the folder hold nothing is left under the name, and after the viewer the file itself
    // is still there to delete. The clear succeeds in both cases.
    EXPECT_EQ(s.Clear(1, 5, nullptr, nullptr), 0) << hold.what << ": cleared once the hold ends";
    EXPECT_FALSE(fs::exists(dir + "1XSCN5__.bmp")) << hold.what;
    EXPECT_EQ(s.scan->StoredImageCount(), 0u) << hold.what;
  }
}

// What can be planted under the name of an image's file; the file a plant points to must be
// left as it was.
struct Plant {
  const char* what;
  // A plain function pointer is enough, as none of the lambdas below captures anything.
  void (*make)(const std::string& at, const std::string& victim);
};
// Each plant catches a different slip. A write through the second name or the link would change
// the victim, and opening the pipe in the usual way would block until someone opened its other
// end.
const Plant kPlants[] = {
    {"a second name of another file", [](const std::string& at, const std::string& victim) { fs::create_hard_link(victim, at); }},
    {"a folder", [](const std::string& at, const std::string&) { fs::create_directory(at); }},
#ifndef _WIN32 // Wine makes neither
    {"a pipe", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"a link", [](const std::string& at, const std::string& victim) { fs::create_symlink(victim, at); }},
#endif
};

TEST(StoredFiles, NothingPlantedUnderAFileNameIsWrittenReadOrWaitedFor) {
  for (const Plant& plant : kPlants) {
    StoredFolder folder;
    Stored s;
    const std::string dir = folder.Folder();
    const std::string victim = folder.Scratch().Path() + "/victim";
    std::ofstream(victim) << "precious";
    // A hard link shares its permissions with the victim, so setting the mode of the planted name
    // would change the victim's as well.
    const fs::perms mode = fs::status(victim).permissions();

    plant.make(dir + "1XSCN5__.bmp", victim);
    EXPECT_EQ(s.Store(Storage::File, 5, nullptr, nullptr), KRV_ERR_FILE_CREATE) << plant.what;
    // What a retrieve finds in place of an image's file.
    ASSERT_EQ(s.Store(Storage::File, 6, nullptr, nullptr), 0) << plant.what;
    // Image 6 was stored properly, and its file is swapped for the plant only afterwards, so that
    // the retrieve is what meets it.
    fs::remove(dir + "1XSCN6__.bmp");
    plant.make(dir + "1XSCN6__.bmp", victim);
    Bytes data;
    EXPECT_EQ(s.Retrieve(6, nullptr, nullptr, data), KRV_ERR_FILE_CREATE) << plant.what;

    EXPECT_EQ(ReadAll(victim), "precious") << plant.what;
    EXPECT_EQ(fs::status(victim).permissions(), mode) << plant.what;
    // Only image 6 is recorded. The failed retrieve does not drop it, and the refused store of
    // image 5 added nothing.
    EXPECT_EQ(s.scan->StoredImageCount(), 1u) << plant.what;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    // The two entries are the plants themselves, under the names of images 5 and 6.
    EXPECT_EQ(entries, 2u) << plant.what << ": no file of the refused store is left behind";
  }
}

#ifdef _WIN32
// Wine keeps no security descriptor of its own for a file: it shows one made from the file's
// Unix mode (the system, the owner, and everyone when others may read it).
TEST(StoredFiles, TheFolderLetsOnlyTheUserIn) {
  StoredFolder folder;
  Stored s;
  const std::string dir = folder.Folder();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(FilePath(dir).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A null DACL would grant everyone full access, so it has to fail here instead of passing as a
  // list without entries.
  ASSERT_NE(dacl, nullptr);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    // The SID lies inside the entry itself, starting at SidStart, so its address serves as the
    // PSID.
    const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    EXPECT_FALSE(::IsWellKnownSid(sid, WinWorldSid) || ::IsWellKnownSid(sid, WinBuiltinUsersSid) ||
                 ::IsWellKnownSid(sid, WinAuthenticatedUserSid))
        << "entry " << i;
  }
  ::LocalFree(descriptor);

  // A folder made under the name by anyone else, as folders are made there by default.
  fs::remove_all(dir);
  fs::create_directory(FilePath(dir));
  // The store does not take over or repair a folder with default access; it refuses and writes
  // nothing there.
  EXPECT_EQ(s.Store(Storage::File, 5, nullptr, nullptr), KRV_ERR_FILE_CREATE);
  EXPECT_TRUE(fs::is_empty(FilePath(dir)));
}
#endif

#ifndef _WIN32
// The folder of a store is swapped for a link to another folder of the user's after it was
// checked: the swap has no say in where the file goes. (On Windows the folder is held open
// without leave to delete, so it cannot be renamed meanwhile; Wine does not keep that rule
// for folders.)
struct Swap {
  std::string own, moved, elsewhere;
};
// The hook takes no argument, so the paths reach it through this pointer. It is set only while the
// test's local Swap is alive.
Swap* g_swap = nullptr;

// Runs inside the store, once the folder has been opened. The name then leads to another folder,
// while the one already opened lives on under its new name.
void SwapTheFolder() {
  fs::rename(g_swap->own, g_swap->moved);
  fs::create_directory_symlink(g_swap->elsewhere, g_swap->own);
  platform::SetStoredFolderOpenedHook(nullptr); // once
}

TEST(StoredFiles, AFolderSwappedAfterItsCheckReceivesNothing) {
  StoredFolder folder;
  Stored s;
  // Folder() ends with a separator. It is cut off because the rename and the link need the name of
  // the folder itself.
  const std::string own = folder.Folder().substr(0, folder.Folder().size() - 1);
  Swap swap{own, folder.Scratch().Path() + "/moved", folder.Scratch().Path() + "/elsewhere"};
  fs::create_directory(swap.elsewhere);
  // Gives the other folder the permissions of a proper one, so that being reached through a link
  // is all that sets it apart.
  fs::permissions(swap.elsewhere, fs::perms::owner_all);
  g_swap = &swap;
  platform::SetStoredFolderOpenedHook(SwapTheFolder);
  EXPECT_EQ(s.Store(Storage::File, 5, nullptr, nullptr), 0);
  // Takes the hook off even if the store never called it, so that it cannot run in a later test
  // with a dangling pointer.
  platform::SetStoredFolderOpenedHook(nullptr);
  g_swap = nullptr;
  EXPECT_TRUE(fs::is_empty(swap.elsewhere));
  EXPECT_TRUE(fs::is_regular_file(swap.moved + "/1XSCN5__.bmp")) << "in the folder that was checked";
  Bytes data;
  EXPECT_EQ(s.Retrieve(5, nullptr, nullptr, data), KRV_ERR_FILE_CREATE) << "the link now in its place is refused";
}

TEST(StoredFiles, AStoreReplacesAnOwnFileWithANewOneOfMode0600) {
  StoredFolder folder;
  Stored s;
  const std::string path = folder.Folder() + "1XSCN5__.bmp";
  // A file of the user's own under the name, left from before, open to others.
  std::ofstream(path) << "old";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::ifstream viewer(path, std::ios::binary); // someone looking at the old image meanwhile
  // With 0277, a file created with mode 0600 would end up as 0400. The 0600 expected below
  // therefore shows that the umask has no say in the final mode.
  const mode_t umask = ::umask(0277);           // a umask that would leave the owner no write
  const std::int32_t stored = s.Store(Storage::File, 5, nullptr, nullptr);
  ::umask(umask);
  // Checked only after the umask is back, because a failing ASSERT leaves the test at once and
  // would pass the odd umask on to the tests that follow.
  ASSERT_EQ(stored, 0);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Bytes data;
  ASSERT_EQ(s.Retrieve(5, nullptr, nullptr, data), 0);
  EXPECT_EQ(std::string(data.begin(), data.end()), ReadAll(path));
  // The stream was opened before the store and still reads the old bytes, which is possible only
  // if the new image went into a file of its own.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(viewer)), std::istreambuf_iterator<char>()), "old")
      << "the old file was replaced, not written over";
}

TEST(StoredFiles, NoLinkIsFollowedAndNoFolderButTheUsersOwnIsUsed) {
  StoredFolder folder;
  Stored s;
  const std::string scratch = folder.Scratch().Path();
  const std::string dir = folder.Folder();
  const std::string victim = scratch + "/victim";
  std::ofstream(victim) << "precious";

  // A link standing where the file goes.
  fs::create_symlink(victim, dir + "1XSCN5__.bmp");
  EXPECT_EQ(s.Store(Storage::File, 5, nullptr, nullptr), KRV_ERR_FILE_CREATE);
  EXPECT_EQ(ReadAll(victim), "precious");
  fs::remove(dir + "1XSCN5__.bmp");

  // The folder open to others, a link in its place, or another user's folder.
  const std::string own = dir.substr(0, dir.size() - 1);
  // Leave for the group to read and enter is already enough for the folder to be refused.
  fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(s.Store(Storage::File, 6, nullptr, nullptr), KRV_ERR_FILE_CREATE);
  fs::remove_all(own);
  fs::create_directory(scratch + "/elsewhere");
  fs::permissions(scratch + "/elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(scratch + "/elsewhere", own);
  EXPECT_EQ(s.Store(Storage::File, 6, nullptr, nullptr), KRV_ERR_FILE_CREATE);
  EXPECT_TRUE(fs::is_empty(scratch + "/elsewhere"));
  // Removes the link and not the folder it points to.
  fs::remove(own);
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all);
  // Giving a folder away usually needs special rights, so this part runs only where it worked. The
  // mode is already right, which leaves the owner as the one thing wrong.
  if (GiveToUser(own, 54321)) {
    EXPECT_EQ(s.Store(Storage::File, 6, nullptr, nullptr), KRV_ERR_FILE_CREATE);
    EXPECT_TRUE(fs::is_empty(own));
  }
  EXPECT_EQ(s.scan->StoredImageCount(), 0u) << "nothing stored, and nothing fell back to memory";
}
#endif

} // namespace
} // namespace krv::test
