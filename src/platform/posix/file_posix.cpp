// Linux side of the files the library reads: a regular file opened read-only.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace krv::platform {

struct ReadOnlyFile::Impl {
  int fd = -1;
};

ReadOnlyFile::ReadOnlyFile() : impl_(std::make_unique<Impl>()) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const WChar* path) {
  std::string utf8;
  if (path == nullptr || !Utf16ToUtf8(WStringView(path, WideLength(path)), utf8) || utf8.empty()) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // Not blocking on the open: a pipe or a device with nobody behind it is refused below instead.
  const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? 2u : 5u); // ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    SetLastError(5u);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::unique_ptr<ReadOnlyFile> file(new (std::nothrow) ReadOnlyFile());
  if (!file) {
    ::close(fd);
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  file->impl_->fd = fd;
  return file;
}

std::size_t ReadOnlyFile::Read(void* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(impl_->fd, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

} // namespace krv::platform
