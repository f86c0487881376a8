// Stored images: the crop of an area of the current image encoded by the scan's image type and
// kept as a memory block or as a file in the user's own folder, copied back into the caller's
// buffer, and cleared.
#include "imaging/CExScanData.h"

#include "KrvStmApi.h"
#include "imaging/ScanImageTypes.h"
#include "trace/CLogLibraryWrapper.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace krv {
namespace {

// How the crop of an image of each type is encoded, and its file's extension.
struct StoreEncoding {
  std::uint32_t type;
  std::uint32_t format;
  std::uint32_t colour;
  std::int32_t quality;
  const WChar* extension;
};
constexpr StoreEncoding kEncodings[] = {
    {kScanTypeTiffG4, IPIMG_FORMAT_TIFF_G4, IPIMG_COLOUR_BILEVEL, 0, KRV_W(".tif")},
    {kScanTypeBmp, IPIMG_FORMAT_BMP, IPIMG_COLOUR_GRAY, 0, KRV_W(".bmp")},
    {kScanTypeTiff, IPIMG_FORMAT_TIFF_NONE, IPIMG_COLOUR_GRAY, 0, KRV_W(".tif")},
    {kScanTypeJpeg15, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, 15, KRV_W(".jpg")},
    {kScanTypeJpeg25, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, 25, KRV_W(".jpg")},
    {kScanTypeJpeg40, IPIMG_FORMAT_JPEG, IPIMG_COLOUR_GRAY, 40, KRV_W(".jpg")},
};
// Any other type: a format the image library refuses, and ".bin".
constexpr StoreEncoding kNoEncoding = {kScanTypeUnknown, 0xFFFFFFFFu, 0, 0, KRV_W(".bin")};

const StoreEncoding& EncodingOf(std::uint32_t type) {
  for (const StoreEncoding& row : kEncodings) {
    if (row.type == type) return row;
  }
  return kNoEncoding;
}

// What a stored file must still hold when it is read back: FNV-1a over its bytes.
std::uint64_t DigestOf(const std::uint8_t* data, std::uint32_t size) {
  std::uint64_t digest = 0xcbf29ce484222325ull;
  for (std::uint32_t i = 0; i < size; ++i) digest = (digest ^ data[i]) * 0x100000001b3ull;
  return digest;
}

WStringView ViewOf(const WChar* name) { return name == nullptr ? WStringView() : WStringView(name, platform::WideLength(name)); }

bool NamesAreClean(const WChar* name1, const WChar* name2) {
  return (name1 == nullptr || platform::IsCleanFileName(ViewOf(name1))) &&
         (name2 == nullptr || platform::IsCleanFileName(ViewOf(name2)));
}

// A name given (not null) must equal the record's, ignoring case.
bool NameMatches(const WChar* given, const WString& stored) {
  return given == nullptr || platform::WideEqualNoCase(ViewOf(given), stored);
}

// Why there is no current image to crop, by the last intake's outcome.
std::int32_t NoImageResult(std::int32_t lastIntake) {
  switch (lastIntake) {
  case KRV_ERR_NO_DATA:
  case KRV_ERR_NO_MEMORY:
    return KRV_ERR_NO_DATA;
  case KRV_ERR_IMAGE_TYPE:
    return KRV_ERR_SCAN_FORMAT;
  case KRV_ERR_NO_IMAGE:
    return KRV_ERR_NO_IMAGE;
  default:
    return KRV_ERR_SCAN_FAILED;
  }
}

// Whether a record's file name fits whole in the folder, its path then in `path`: a name that
// would have to be cut is refused, never cut.
bool FitsInFolder(const platform::StoredImageFolder& folder, const WString& name, WChar (&path)[kMaxPath]) {
  return platform::FitsFileNameLimit(name) && platform::CombinePath(path, folder.Path(), name.c_str());
}

} // namespace

WString CExScanData::ImageFileName(int handle, std::uint32_t id, const WChar* name1, const WChar* name2,
                                   std::uint32_t imageType) {
  const std::string number = std::to_string(handle);
  WString name(number.begin(), number.end());
  name += KRV_W("XSCN");
  if (id != 0) {
    const std::string text = std::to_string(id);
    name.append(text.begin(), text.end());
  }
  name += KRV_W("_");
  name += ViewOf(name1);
  name += KRV_W("_");
  name += ViewOf(name2);
  name += EncodingOf(imageType).extension;
  return name;
}

WString CExScanData::FileNameOf(int handle, const StoredImage& record) {
  return ImageFileName(handle, record.id, record.name1.c_str(), record.name2.c_str(), record.imageType);
}

bool CExScanData::Matches(const StoredImage& record, std::uint32_t id, const WChar* name1, const WChar* name2) {
  return (id == 0 || record.id == id) && NameMatches(name1, record.name1) && NameMatches(name2, record.name2);
}

CExScanData::StoredImage* CExScanData::FindStoredImage(std::uint32_t id, const WChar* name1, const WChar* name2) const {
  for (const std::unique_ptr<StoredImage>& record : storedImages_) {
    if (record->id == id && Matches(*record, id, name1, name2)) return record.get();
  }
  return nullptr;
}

std::uint32_t CExScanData::StoredImageCount() const {
  platform::CriticalSectionGuard guard(imageLock_);
  return static_cast<std::uint32_t>(storedImages_.size());
}

std::int32_t CExScanData::EncodeCropToStore(platform::StoredImageFolder* folder, const WChar* name, const CropArea& area,
                                            Block& block, std::uint32_t* size, std::uint64_t* digest) const {
  block.reset();
  if (!currentImage_) return NoImageResult(lastIntakeStatus_);
  CMyIPIMG padded;
  IPIMGRECT rect{};
  if (const std::int32_t cropped = CropImage(area.x1, area.y1, area.x2, area.y2, padded, &rect); cropped != KRV_SUCCESS) {
    return cropped;
  }
  const IPIMG* source = padded.pixels != nullptr ? padded.Desc() : currentImage_.get();
  const IPIMGRECT* part = padded.pixels != nullptr ? nullptr : &rect;

  const StoreEncoding& encoding = EncodingOf(imageType_);
  IPIMGPARAM param{kIpimgParamSize, encoding.format, encoding.quality, encoding.colour, 20000, 20000, nullptr};
  IPIMGBLOB out{nullptr, 0};
  if (const std::int32_t r = MapImageResult(IpimgGetEncodedSize(source, part, &out, &param)); r != KRV_SUCCESS) return r;
  const Block work(platform::AllocateBlock(out.size));
  if (!work) return KRV_ERR_NO_MEMORY;
  out.data = static_cast<std::uint8_t*>(work.get());
  if (const std::int32_t r = MapImageResult(IpimgEncode(source, part, &out, &param)); r != KRV_SUCCESS) return r;
  *size = out.size;

  if (folder == nullptr) {
    Block kept(platform::AllocateBlock(out.size));
    if (!kept) return KRV_ERR_NO_MEMORY;
    std::memcpy(kept.get(), out.data, out.size);
    block = std::move(kept);
    return KRV_SUCCESS;
  }
  *digest = DigestOf(out.data, out.size);
  switch (folder->Store(name, out.data, out.size)) {
  case platform::StoredImageFolder::StoreResult::Stored:
    return KRV_SUCCESS;
  case platform::StoredImageFolder::StoreResult::WrittenShort:
    return KRV_ERR_WRITE_SHORT;
  default:
    return KRV_ERR_FILE_CREATE;
  }
}

std::int32_t CExScanData::StoreImage(Storage storage, int handle, std::uint32_t id, const WChar* name1, const WChar* name2,
                                     std::uint8_t areaId) {
  platform::CriticalSectionGuard guard(imageLock_);
  if (storedImages_.size() >= kMaxStoredImages) return KRV_ERR_IMAGE_FULL;
  if (!NamesAreClean(name1, name2)) return KRV_ERR_PARAM;
  const auto area = cropAreas_.find(areaId);
  if (area == cropAreas_.end() ||
      (area->second.x1 == 0 && area->second.y1 == 0 && area->second.x2 == 0 && area->second.y2 == 0)) {
    return KRV_ERR_NO_CROP_AREA;
  }
  if (FindStoredImage(id, name1, name2) != nullptr) return KRV_ERR_ALREADY;

  auto record = std::make_unique<StoredImage>();
  record->id = id;
  record->name1 = WString(ViewOf(name1));
  record->name2 = WString(ViewOf(name2));
  record->imageType = imageType_;
  record->storage = storage;
  std::unique_ptr<platform::StoredImageFolder> folder; // file storage only
  WString name;
  if (storage == Storage::File) {
    folder = platform::StoredImageFolder::Open();
    if (!folder) return KRV_ERR_FILE_CREATE;
    name = FileNameOf(handle, *record);
    WChar path[kMaxPath];
    if (!FitsInFolder(*folder, name, path)) return KRV_ERR_PARAM;
    // Names such as ("a_b", "c") and ("a", "b_c") make one file name: the second store would
    // replace the first one's file.
    for (const std::unique_ptr<StoredImage>& other : storedImages_) {
      if (other->storage == Storage::File && platform::WideEqualNoCase(FileNameOf(handle, *other), name)) return KRV_ERR_ALREADY;
    }
  }
  const std::int32_t result =
      EncodeCropToStore(folder.get(), name.c_str(), area->second, record->block, &record->dataSize, &record->digest);
  if (result != KRV_SUCCESS) return result;
  storedImages_.push_back(std::move(record));
  return KRV_SUCCESS;
}

std::int32_t CExScanData::RetrieveImage(int handle, std::uint32_t id, const WChar* name1, const WChar* name2,
                                        std::uint32_t* size, std::uint8_t* buffer) {
  platform::CriticalSectionGuard guard(imageLock_);
  if (cropAreas_.empty()) return KRV_ERR_NO_MATCH;
  if (!NamesAreClean(name1, name2)) return KRV_ERR_PARAM;
  const StoredImage* record = FindStoredImage(id, name1, name2);
  if (record == nullptr) return KRV_ERR_NO_MATCH;
  const std::uint32_t capacity = *size;
  *size = record->dataSize;
  if (capacity < record->dataSize) return KRV_ERR_BUFFER_OVERFLOW;
  if (record->storage == Storage::Memory) {
    std::memcpy(buffer, record->block.get(), record->dataSize);
    return KRV_SUCCESS;
  }
  const std::unique_ptr<platform::StoredImageFolder> folder = platform::StoredImageFolder::Open();
  const WString name = FileNameOf(handle, *record);
  WChar path[kMaxPath];
  if (!folder || !FitsInFolder(*folder, name, path)) return KRV_ERR_FILE_CREATE;
  const std::unique_ptr<platform::File> file = folder->OpenForRead(name.c_str());
  if (!file) return KRV_ERR_FILE_CREATE;
  std::uint32_t read = 0;
  // All of it, and what was stored: a file cut short or written over by anyone else is
  // never handed out as the stored image.
  if (!file->Read(buffer, record->dataSize, &read) || read != record->dataSize || read == 0 ||
      DigestOf(buffer, read) != record->digest) {
    std::memset(buffer, 0, record->dataSize);
    return KRV_ERR_FILE_READ;
  }
  return KRV_SUCCESS;
}

bool CExScanData::DeleteStoredImage(const platform::StoredImageFolder* folder, int handle, std::size_t index) {
  const StoredImage& record = *storedImages_[index];
  if (record.storage == Storage::File) {
    const WString name = FileNameOf(handle, record);
    WChar path[kMaxPath] = {};
    bool removed = false;
    if (folder == nullptr) {
      // LastError() tells why the folder could not be opened.
    } else if (!FitsInFolder(*folder, name, path)) {
      platform::SetLastError(206); // ERROR_FILENAME_EXCED_RANGE
    } else {
      removed = folder->Remove(name.c_str());
    }
    if (!removed) {
      const std::uint32_t error = platform::LastError();
      const WChar* shown = path[0] != 0 ? path : name.c_str();
      KRV_TRACE_ERROR("DeleteFile,%s,<%.8X> at %d in %S", shown, error);
      // A file already gone is deleted; one that stays keeps its record, so that no image is
      // left behind without the application knowing and able to clear it again.
      if (error != platform::kErrorFileNotFound) return false;
    }
  }
  storedImages_.erase(storedImages_.begin() + static_cast<std::ptrdiff_t>(index)); // a block goes with its record
  return true;
}

std::int32_t CExScanData::ClearImage(int handle, std::uint8_t flags, std::uint32_t id, const WChar* name1,
                                     const WChar* name2) {
  platform::CriticalSectionGuard guard(imageLock_);
  if (cropAreas_.empty()) return KRV_ERR_NO_MATCH;
  // flags 0 clears all; otherwise each key is matched only when its flag is set, and an id of
  // 0 matches any.
  const std::uint32_t matchId = (flags & 1) != 0 ? id : 0;
  const WChar* match1 = (flags & 2) != 0 ? name1 : nullptr;
  const WChar* match2 = (flags & 4) != 0 ? name2 : nullptr;
  // The folder is opened once for every file this clear deletes.
  std::unique_ptr<platform::StoredImageFolder> folder;
  if (std::any_of(storedImages_.begin(), storedImages_.end(),
                  [](const std::unique_ptr<StoredImage>& record) { return record->storage == Storage::File; })) {
    folder = platform::StoredImageFolder::Open();
  }
  bool deleted = false;
  bool kept = false; // a file that could not be deleted, with its record
  for (std::size_t i = 0; i < storedImages_.size();) {
    if (!Matches(*storedImages_[i], matchId, match1, match2)) {
      ++i;
    } else if (DeleteStoredImage(folder.get(), handle, i)) {
      deleted = true;
    } else {
      kept = true;
      ++i;
    }
  }
  if (kept) return KRV_ERR_FILE_CREATE;
  return deleted || flags == 0 ? KRV_SUCCESS : KRV_ERR_NO_MATCH;
}

} // namespace krv
