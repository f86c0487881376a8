// Linux side of stored-image files and memory blocks: the user's own folder below the
// temporary folder, opened once and every file reached through it without following links,
// names checked as the Windows shell would, blocks from the C heap.
#include "platform/platform.h"
#include "platform/platform_seams.h"
#include "platform/stored_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace krv::platform {
namespace {

// errno in Windows' numbering, for the level-0 lines of failing file calls.
std::uint32_t WindowsErrorOf(int error) {
  switch (error) {
  case ENOENT:
    return 2; // ERROR_FILE_NOT_FOUND
  case ENOTDIR:
    return 3; // ERROR_PATH_NOT_FOUND
  case EMFILE:
  case ENFILE:
    return 4; // ERROR_TOO_MANY_OPEN_FILES
  case EACCES:
  case EPERM:
  case ELOOP:
  case EISDIR:
    return 5; // ERROR_ACCESS_DENIED
  case ENOMEM:
    return kErrorNotEnoughMemory;
  case ENOSPC:
    return 112; // ERROR_DISK_FULL
  case ENAMETOOLONG:
    return 206; // ERROR_FILENAME_EXCED_RANGE
  case EEXIST:
    return 183; // ERROR_ALREADY_EXISTS
  default:
    return 31; // ERROR_GEN_FAILURE
  }
}

void SetErrnoError() { SetLastError(WindowsErrorOf(errno)); }

// A file name in the folder: one component, never "." or "..".
bool ToUtf8Name(const WChar* name, std::string& out) {
  if (name == nullptr || !Utf16ToUtf8(WStringView(name, WideLength(name)), out) || out.empty() ||
      out.find('/') != std::string::npos || out == "." || out == "..") {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

// A folder of the user's own that nobody else may enter.
bool IsPrivateFolder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// A file the library made: a plain file of the user's own with no other name (a hard link
// planted under the name would have the library write or hand out another's file).
bool IsOwnPlainFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

// Writes all of `size` bytes: false when that could not be done.
bool WriteAll(int fd, const void* data, std::uint32_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetErrnoError();
      return false;
    }
    written += static_cast<std::uint32_t>(n);
  }
  return true;
}

// A name for a new file that no stored image has (theirs begin with the handle's digits).
std::string TemporaryName() {
  static std::atomic<std::uint32_t> counter{0};
  return ".krvstm-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

// C.UTF-8's case mapping, made once: the same whatever locale the application set.
locale_t CaseLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

WChar UpperUnit(WChar unit) {
  if (unit < 0x80) return (unit >= 'a' && unit <= 'z') ? static_cast<WChar>(unit - 'a' + 'A') : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit; // halves of a pair stay as they are
  const locale_t locale = CaseLocale();
  if (locale == static_cast<locale_t>(0)) return unit;
  const wint_t upper = ::towupper_l(static_cast<wint_t>(unit), locale);
  return upper <= 0xFFFF ? static_cast<WChar>(upper) : unit;
}

} // namespace

bool IsCleanFileName(WStringView name) { return names::IsPortableFileName(name); }

bool WideEqualNoCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && UpperUnit(a[i]) != UpperUnit(b[i])) return false;
  }
  return true;
}

struct File::Impl {
  int fd = -1;
};

File::File() : impl_(std::make_unique<Impl>()) {}

File::~File() { ::close(impl_->fd); }

bool File::Read(void* data, std::uint32_t size, std::uint32_t* read) {
  *read = 0;
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (*read < size) {
    const ssize_t n = ::read(impl_->fd, bytes + *read, size - *read);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetErrnoError();
      return false;
    }
    if (n == 0) break; // the end of the file
    *read += static_cast<std::uint32_t>(n);
  }
  return true;
}

struct StoredImageFolder::Impl {
  int fd = -1; // the folder, checked once
  WChar path[kMaxPath] = {};
};

StoredImageFolder::StoredImageFolder() : impl_(std::make_unique<Impl>()) {}

StoredImageFolder::~StoredImageFolder() { ::close(impl_->fd); }

std::unique_ptr<StoredImageFolder> StoredImageFolder::Open() {
  std::string base;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
  else base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string path = (base == "/" ? std::string() : base) + "/krvstm-" + std::to_string(::geteuid());
  WString wide;
  if (!Utf8ToUtf16(path + "/", wide) || wide.size() >= kMaxPath) {
    SetLastError(206);
    return nullptr;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetErrnoError();
    return nullptr;
  }
  // What is checked is what is used: the folder opened here, never its path again.
  std::unique_ptr<StoredImageFolder> folder(new StoredImageFolder());
  folder->impl_->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder->impl_->fd < 0) {
    SetLastError(errno == ENOTDIR ? 5 : WindowsErrorOf(errno)); // a link or a file in its place
    return nullptr;
  }
  struct stat info {};
  if (::fstat(folder->impl_->fd, &info) != 0 || !IsPrivateFolder(info)) {
    SetLastError(5); // ERROR_ACCESS_DENIED: another user's folder, or open to others
    return nullptr;
  }
  wide.copy(folder->impl_->path, wide.size());
  seams::TellStoredFolderOpened();
  return folder;
}

const WChar* StoredImageFolder::Path() const { return impl_->path; }

StoredImageFolder::StoreResult StoredImageFolder::Store(const WChar* name, const void* data, std::uint32_t size) {
  std::string target;
  if (!ToUtf8Name(name, target)) return StoreResult::NotCreated;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temporary = TemporaryName();
    fd = ::openat(impl_->fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetErrnoError();
    return StoreResult::NotCreated;
  }
  // The mode is set on the file itself: the process's umask has no say in it.
  if (::fchmod(fd, 0600) != 0) {
    SetErrnoError();
    ::close(fd);
    ::unlinkat(impl_->fd, temporary.c_str(), 0);
    return StoreResult::NotCreated;
  }
  const bool whole = WriteAll(fd, data, size);
  // A close that fails may have lost what was written: short as well.
  const bool closed = ::close(fd) == 0;
  if (!closed) SetErrnoError();
  if (!whole || !closed) {
    ::unlinkat(impl_->fd, temporary.c_str(), 0);
    return StoreResult::WrittenShort;
  }
  // A file the library made earlier is replaced; anything else under the name (a link, a
  // pipe, a folder, another's file or a second name of one) is left alone and refused.
  struct stat info {};
  const bool vacant = ::fstatat(impl_->fd, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  if (!vacant && !IsOwnPlainFile(info)) {
    SetLastError(5);
    ::unlinkat(impl_->fd, temporary.c_str(), 0);
    return StoreResult::NotCreated;
  }
  if (::renameat(impl_->fd, temporary.c_str(), impl_->fd, target.c_str()) != 0) {
    SetErrnoError();
    ::unlinkat(impl_->fd, temporary.c_str(), 0);
    return StoreResult::NotCreated;
  }
  return StoreResult::Stored;
}

std::unique_ptr<File> StoredImageFolder::OpenForRead(const WChar* name) const {
  std::string file;
  if (!ToUtf8Name(name, file)) return nullptr;
  // Without waiting: a pipe planted under the name opens at once, and is then refused.
  const int fd = ::openat(impl_->fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetErrnoError();
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !IsOwnPlainFile(info)) {
    ::close(fd);
    SetLastError(5);
    return nullptr;
  }
  std::unique_ptr<File> opened(new File());
  opened->impl_->fd = fd;
  return opened;
}

bool StoredImageFolder::Remove(const WChar* name) const {
  std::string file;
  if (!ToUtf8Name(name, file)) return false;
  if (::unlinkat(impl_->fd, file.c_str(), 0) != 0) {
    SetErrnoError();
    return false;
  }
  return true;
}

void* AllocateBlock(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void FreeBlock(void* block) { std::free(block); }

} // namespace krv::platform
