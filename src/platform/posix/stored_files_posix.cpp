// Linux side of stored-image files and memory blocks: the user's own folder below the
// temporary folder, files opened without following links, names checked as the Windows shell
// would, blocks from the C heap.
#include "platform/platform.h"
#include "platform/stored_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool ToUtf8Path(const WChar* path, std::string& out) {
  if (path == nullptr || !Utf16ToUtf8(WStringView(path, WideLength(path)), out) || out.empty()) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

// A folder of the user's own that nobody else may enter.
bool IsPrivateFolder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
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

bool StoredImageFolder(WChar (&folder)[kMaxPath]) {
  folder[0] = 0;
  std::string base;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
  else base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string path = (base == "/" ? std::string() : base) + "/krvstm-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetErrnoError();
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    SetErrnoError();
    return false;
  }
  if (!IsPrivateFolder(info)) {
    SetLastError(5); // ERROR_ACCESS_DENIED: a link, a file, another user's folder, or open to others
    return false;
  }
  WString wide;
  if (!Utf8ToUtf16(path + "/", wide) || wide.size() >= kMaxPath) {
    SetLastError(206);
    return false;
  }
  wide.copy(folder, wide.size());
  folder[wide.size()] = 0;
  return true;
}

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

File::~File() { Close(); }

namespace {

// Opens `path` with `flags`, never following a link in its last part, and keeps it only when
// it is a plain file: its descriptor, or -1.
int OpenPlain(const WChar* path, int flags) {
  std::string utf8;
  if (!ToUtf8Path(path, utf8)) return -1;
  const int fd = ::open(utf8.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetErrnoError();
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    SetLastError(5);
    return -1;
  }
  return fd;
}

} // namespace

std::unique_ptr<File> File::Create(const WChar* path) {
  const int fd = OpenPlain(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return nullptr;
  std::unique_ptr<File> file(new File());
  file->impl_->fd = fd;
  return file;
}

std::unique_ptr<File> File::OpenForRead(const WChar* path) {
  const int fd = OpenPlain(path, O_RDONLY);
  if (fd < 0) return nullptr;
  std::unique_ptr<File> file(new File());
  file->impl_->fd = fd;
  return file;
}

bool File::Write(const void* data, std::uint32_t size, std::uint32_t* written) {
  *written = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (*written < size) {
    const ssize_t n = ::write(impl_->fd, bytes + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetErrnoError();
      return false;
    }
    *written += static_cast<std::uint32_t>(n);
  }
  return true;
}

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

bool File::Close() {
  if (impl_->fd < 0) return true;
  const int fd = impl_->fd;
  impl_->fd = -1;
  if (::close(fd) != 0) {
    SetErrnoError();
    return false;
  }
  return true;
}

bool RemoveFile(const WChar* path) {
  std::string utf8;
  if (!ToUtf8Path(path, utf8)) return false;
  if (::unlink(utf8.c_str()) != 0) {
    SetErrnoError();
    return false;
  }
  return true;
}

void* AllocateBlock(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void FreeBlock(void* block) { std::free(block); }

} // namespace krv::platform
