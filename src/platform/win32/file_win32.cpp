// Windows side of the files the library reads: a regular file opened read-only, with writing by
// others denied while it is open.
#include "platform/platform.h"

#include <windows.h>

namespace krv::platform {

// Opens an existing file and hands out its bytes in order. Open gives an object only once it holds
// a handle to a disk file, and otherwise null with the last error set. Read advances the handle's
// own position, and the destructor closes the handle.
struct ReadOnlyFile::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

ReadOnlyFile::ReadOnlyFile() : impl_(std::make_unique<Impl>()) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (impl_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->handle);
}

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const WChar* path) {
  if (path == nullptr || path[0] == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const HANDLE handle =
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::unique_ptr<ReadOnlyFile> file(new (std::nothrow) ReadOnlyFile());
  if (!file) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  file->impl_->handle = handle;
  return file;
}

std::size_t ReadOnlyFile::Read(void* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  // Clamped before narrowing: a capacity of 0x100000000 would otherwise become a DWORD of 0.
  // Larger buffers take several calls.
  const DWORD ask = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
  DWORD read = 0;
  // A failed read gives 0, just as the end of the file does.
  if (!::ReadFile(impl_->handle, buffer, ask, &read, nullptr)) return 0;
  return read;
}

} // namespace krv::platform
