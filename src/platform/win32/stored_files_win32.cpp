// Windows side of stored-image files and memory blocks: a folder of the library's own in the
// user's temporary folder that only the user may enter, files that are never opened through a
// link or other reparse point and have no second name, the shell's name check, and blocks
// from GlobalAlloc.
#include "platform/platform.h"
#include "platform/platform_seams.h"
#include "platform/stored_names.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <atomic>
#include <cwchar>
#include <vector>

namespace krv::platform {
namespace {

constexpr DWORD kFileFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;

// A plain file the library made: a file on disk, not a folder, link or other reparse point,
// and with no second name (through which the library would write or hand out another's file).
bool IsPlainFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1;
}

// Whether nothing has the name `path`, or a plain file the library made: what a store may
// replace.
bool IsVacantOrPlainFile(const WChar* path) {
  const HANDLE handle = ::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  const bool plain = IsPlainFile(handle);
  ::CloseHandle(handle);
  return plain;
}

// Writes all of `size` bytes: false when that could not be done.
bool WriteAll(HANDLE handle, const void* data, std::uint32_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t written = 0;
  while (written < size) {
    DWORD n = 0;
    if (!::WriteFile(handle, bytes + written, size - written, &n, nullptr) || n == 0) return false;
    written += n;
  }
  return true;
}

// The user the process runs as, and a security descriptor that lets that user alone in: the
// user owns it, and its one entry (inherited by what is made inside a folder) allows the user
// everything; nothing is inherited from the folder above.
class PrivateSecurity {
public:
  PrivateSecurity() = default;
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  bool Make() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    user_.resize(needed == 0 ? sizeof(TOKEN_USER) : needed);
    const bool have = ::GetTokenInformation(token, TokenUser, user_.data(), needed, &needed) != FALSE;
    ::CloseHandle(token);
    if (!have) return false;
    const PSID user = User();
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user);
    acl_.resize(aclSize);
    const auto acl = reinterpret_cast<PACL>(acl_.data());
    return ::InitializeAcl(acl, aclSize, ACL_REVISION) &&
           ::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, user) &&
           ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorOwner(&descriptor_, user, FALSE) && ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  PSID User() const { return reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid; }
  SECURITY_ATTRIBUTES* Attributes() {
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return &attributes_;
  }

  // Whether an opened folder is the user's and lets nobody else in: owned by the user, and
  // every entry of its access list that allows anything allows it to the user, or to the
  // system itself (which may do anything anyway, and which Wine adds to every folder).
  bool LetsOnlyTheUserIn(HANDLE folder) const {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    // No access list at all lets everyone in.
    bool only = owner != nullptr && ::EqualSid(owner, User()) && dacl != nullptr;
    for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) {
        only = false;
      } else if (static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_DENIED_ACE_TYPE) { // a denial only takes away
        only = static_cast<const ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
               (::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, User()) ||
                ::IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, WinLocalSystemSid));
      }
    }
    ::LocalFree(descriptor);
    return only;
  }

private:
  std::vector<BYTE> user_; // TOKEN_USER
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

} // namespace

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

File::~File() {
  if (impl_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->handle);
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

struct StoredImageFolder::Impl {
  // Held for the object's life without leave to delete: the folder cannot be renamed or
  // replaced meanwhile.
  HANDLE handle = INVALID_HANDLE_VALUE;
  WChar path[kMaxPath] = {};
  PrivateSecurity security;

  // The path of the file `name` in the folder: false, with LastError() set, when there is no
  // name or the path does not fit.
  bool PathOf(const WChar* name, WChar (&out)[kMaxPath]) const {
    if (name != nullptr && CombinePath(out, path, name)) return true;
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
};

StoredImageFolder::StoredImageFolder() : impl_(std::make_unique<Impl>()) {}

StoredImageFolder::~StoredImageFolder() {
  if (impl_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->handle);
}

std::unique_ptr<StoredImageFolder> StoredImageFolder::Open() {
  std::unique_ptr<StoredImageFolder> folder(new StoredImageFolder());
  Impl& impl = *folder->impl_;
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(kMaxPath), impl.path);
  if (length == 0 || length >= kMaxPath || !AppendBounded(impl.path, kMaxPath, L"krvstm\\")) {
    if (length != 0) ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  if (!impl.security.Make()) return nullptr;
  if (!::CreateDirectoryW(impl.path, impl.security.Attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
  impl.handle = ::CreateFileW(impl.path, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (impl.handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(impl.handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !impl.security.LetsOnlyTheUserIn(impl.handle)) {
    ::SetLastError(ERROR_ACCESS_DENIED); // a link or a file in its place, another's folder, or open to others
    return nullptr;
  }
  seams::TellStoredFolderOpened();
  return folder;
}

const WChar* StoredImageFolder::Path() const { return impl_->path; }

StoredImageFolder::StoreResult StoredImageFolder::Store(const WChar* name, const void* data, std::uint32_t size) {
  WChar path[kMaxPath];
  WChar temporary[kMaxPath];
  if (!impl_->PathOf(name, path)) return StoreResult::NotCreated;
  // A new file under a name no stored image has (theirs begin with the handle's digits).
  static std::atomic<unsigned long> counter{0};
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 16; ++attempt) {
    wchar_t temporaryName[32];
    std::swprintf(temporaryName, 32, L"~krvstm-%lX-%lX.tmp", ::GetCurrentProcessId(), counter.fetch_add(1));
    if (!impl_->PathOf(temporaryName, temporary)) return StoreResult::NotCreated;
    file = ::CreateFileW(temporary, GENERIC_WRITE, FILE_SHARE_READ, impl_->security.Attributes(), CREATE_NEW,
                         kFileFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return StoreResult::NotCreated;
  const bool whole = WriteAll(file, data, size);
  // A close that fails may have lost what was written: short as well.
  const bool closed = ::CloseHandle(file) != FALSE;
  if (!whole || !closed) {
    ::DeleteFileW(temporary);
    return StoreResult::WrittenShort;
  }
  // A file the library made earlier is replaced; anything else under the name (a link, a
  // folder, a second name of another file) is left alone and refused.
  if (!IsVacantOrPlainFile(path)) {
    ::DeleteFileW(temporary);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return StoreResult::NotCreated;
  }
  if (!::MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary);
    ::SetLastError(error);
    return StoreResult::NotCreated;
  }
  return StoreResult::Stored;
}

std::unique_ptr<File> StoredImageFolder::OpenForRead(const WChar* name) const {
  WChar path[kMaxPath];
  if (!impl_->PathOf(name, path)) return nullptr;
  const HANDLE handle =
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFileFlags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!IsPlainFile(handle)) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::unique_ptr<File> file(new File());
  file->impl_->handle = handle;
  return file;
}

bool StoredImageFolder::Remove(const WChar* name) const {
  WChar path[kMaxPath];
  return impl_->PathOf(name, path) && ::DeleteFileW(path) != FALSE;
}

// The block is zero-filled and fixed, so its pointer is also the handle GlobalFree takes. A size
// of 0 still gets one byte, which leaves null to mean failure.
void* AllocateBlock(std::size_t size) { return ::GlobalAlloc(GPTR, size == 0 ? 1 : size); }

void FreeBlock(void* block) {
  if (block != nullptr) ::GlobalFree(block);
}

} // namespace krv::platform
