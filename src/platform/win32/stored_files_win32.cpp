// Windows side of stored-image files and memory blocks: the user's temporary folder, files
// that are never opened through a link or other reparse point, the shell's name check, and
// blocks from GlobalAlloc.
#include "platform/platform.h"
#include "platform/stored_names.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

namespace krv::platform {
namespace {

// Finds the folder for stored images, checks and compares file names, and moves file contents and
// memory blocks through Win32. Create and OpenForRead pass each new handle through KeepPlainFile,
// so a File is made only around a plain disk file. Write and Read then work from the handle's
// current position, and Close, called directly or by the destructor, ends its use.
constexpr DWORD kShareRead = FILE_SHARE_READ;
// With the reparse flag, OpenForRead gets the link itself rather than its target, which lets
// KeepPlainFile see the attribute and refuse it.
constexpr DWORD kFileFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

bool IsReparsePoint(DWORD attributes) {
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a name that does not exist
  // yet would look like a link and Create would refuse it.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Keeps an opened handle only when it names a plain file, not a link, folder or device.
HANDLE KeepPlainFile(HANDLE handle) {
  // Passed through untouched, so the last error from the failed open survives.
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

} // namespace

bool StoredImageFolder(WChar (&folder)[kMaxPath]) {
  folder[0] = 0;
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(kMaxPath), folder);
  // For a buffer that is too small the call gives the size it needs, so a large length means no
  // usable path.
  if (length == 0 || length >= kMaxPath) {
    if (length >= kMaxPath) ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    folder[0] = 0;
    return false;
  }
  return true;
}

bool IsCleanFileName(WStringView name) {
  if (!names::IsPortableFileName(name)) return false;
  WChar spec[kMaxPath] = {};
  // The portable check has limited the name to fewer than kMaxPath units, so the zeroed buffer
  // keeps a terminator. The shell call edits this copy, and a nonzero answer means it found
  // something to change.
  name.copy(spec, name.size());
  return ::PathCleanupSpec(nullptr, spec) == 0;
}

bool WideEqualNoCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // An ordinal comparison does not depend on the user's locale.
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

struct File::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

File::File() : impl_(std::make_unique<Impl>()) {}

File::~File() { Close(); }

std::unique_ptr<File> File::Create(const WChar* path) {
  // A link already standing under the name is refused rather than replaced or followed.
  if (IsReparsePoint(::GetFileAttributesW(path))) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const HANDLE handle = KeepPlainFile(::CreateFileW(path, GENERIC_WRITE, kShareRead, nullptr, CREATE_ALWAYS, kFileFlags, nullptr));
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<File> file(new File());
  file->impl_->handle = handle;
  return file;
}

std::unique_ptr<File> File::OpenForRead(const WChar* path) {
  const HANDLE handle = KeepPlainFile(::CreateFileW(path, GENERIC_READ, kShareRead, nullptr, OPEN_EXISTING, kFileFlags, nullptr));
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<File> file(new File());
  file->impl_->handle = handle;
  return file;
}

bool File::Write(const void* data, std::uint32_t size, std::uint32_t* written) {
  *written = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (*written < size) {
    DWORD n = 0;
    // Zero bytes written counts as failure, or the loop would never end.
    if (!::WriteFile(impl_->handle, bytes + *written, size - *written, &n, nullptr) || n == 0) return false;
    *written += n;
  }
  return true;
}

// Reaching the end early is still success: asking 100 bytes of a 40-byte file gives true with 40
// in `*read`, so callers must check the count.
bool File::Read(void* data, std::uint32_t size, std::uint32_t* read) {
  *read = 0;
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (*read < size) {
    DWORD n = 0;
    if (!::ReadFile(impl_->handle, bytes + *read, size - *read, &n, nullptr)) return false;
    if (n == 0) break; // the end of the file
    *read += n;
  }
  return true;
}

bool File::Close() {
  if (impl_->handle == INVALID_HANDLE_VALUE) return true;
  const HANDLE handle = impl_->handle;
  // Cleared before closing, so the destructor does not close the handle a second time, even when
  // CloseHandle fails.
  impl_->handle = INVALID_HANDLE_VALUE;
  return ::CloseHandle(handle) != FALSE;
}

bool RemoveFile(const WChar* path) { return ::DeleteFileW(path) != FALSE; }

// The block is zero-filled and fixed, so its pointer is also the handle GlobalFree takes. A size
// of 0 still gets one byte, which leaves null to mean failure.
void* AllocateBlock(std::size_t size) { return ::GlobalAlloc(GPTR, size == 0 ? 1 : size); }

void FreeBlock(void* block) {
  if (block != nullptr) ::GlobalFree(block);
}

} // namespace krv::platform
