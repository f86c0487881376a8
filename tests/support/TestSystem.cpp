// The test-support system layer: environment, scratch folders, libraries by path. Everything
// system-specific a test needs goes through here or through the library's platform layer.
#include "support/TestSystem.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace krv::test {
namespace {

std::atomic<int> g_scratchNumber{0};

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

unsigned long ProcessId() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

} // namespace

#ifdef _WIN32
std::string GetEnv(const std::string& name) {
  WString wideName;
  platform::Utf8ToUtf16(name, wideName);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return {};
  WString value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(length);
  std::string out;
  platform::Utf16ToUtf8(value, out);
  return out;
}

static bool IsSet(const std::string& name) {
  WString wideName;
  platform::Utf8ToUtf16(name, wideName);
  return ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0) != 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

void SetEnv(const std::string& name, const std::string& value) {
  WString wideName, wideValue;
  platform::Utf8ToUtf16(name, wideName);
  platform::Utf8ToUtf16(value, wideValue);
  ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
}

void UnsetEnv(const std::string& name) {
  WString wideName;
  platform::Utf8ToUtf16(name, wideName);
  ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
}

bool IsLoaded(const std::string& path) {
  WString wide;
  platform::Utf8ToUtf16(path, wide);
  return ::GetModuleHandleW(wide.c_str()) != nullptr;
}
#else
std::string GetEnv(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value != nullptr ? value : "";
}

static bool IsSet(const std::string& name) { return ::getenv(name.c_str()) != nullptr; }

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

bool IsLoaded(const std::string& path) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  ::dlclose(module);
  return true;
}
#endif

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  wasSet_ = IsSet(name_);
  saved_ = GetEnv(name_);
  SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  if (wasSet_) {
    SetEnv(name_, saved_);
  } else {
    UnsetEnv(name_);
  }
}

ScratchFolder::ScratchFolder() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  const std::filesystem::path folder =
      base / ("krv-test-" + std::to_string(ProcessId()) + "-" + std::to_string(g_scratchNumber++));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  path_ = Utf8Of(folder);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(PathOf(path_), ignored);
}

namespace {
std::size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}
} // namespace

GuardedBytes::GuardedBytes(std::size_t size) {
  // Whole pages for the bytes, then one page that can be neither read nor written.
  const std::size_t page = PageSize();
  const std::size_t dataPages = (size + page - 1) / page;
  regionSize_ = (dataPages + 1) * page;
#ifdef _WIN32
  region_ = ::VirtualAlloc(nullptr, regionSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old = 0;
  if (region_ == nullptr || !::VirtualProtect(static_cast<char*>(region_) + dataPages * page, page, PAGE_NOACCESS, &old)) std::abort();
#else
  region_ = ::mmap(nullptr, regionSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region_ == MAP_FAILED || ::mprotect(static_cast<char*>(region_) + dataPages * page, page, PROT_NONE) != 0) std::abort();
#endif
  data_ = static_cast<char*>(region_) + dataPages * page - size;
}

GuardedBytes::~GuardedBytes() {
#ifdef _WIN32
  ::VirtualFree(region_, 0, MEM_RELEASE);
#else
  ::munmap(region_, regionSize_);
#endif
}

std::size_t ThreadCount() {
#ifdef _WIN32
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
#else
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) ++count;
  return count;
#endif
}

std::size_t OpenHandleCount() {
#ifdef _WIN32
  DWORD count = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? count : 0;
#else
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) ++count;
  return count;
#endif
}

platform::ModuleHandle LoadLibraryAt(const std::string& path) {
  WString wide;
  if (!platform::Utf8ToUtf16(path, wide)) return nullptr;
  return platform::LoadLibraryFromPath(wide.c_str());
}

std::string BinaryDir() { return KRV_TEST_BINARY_DIR; }

std::string LibraryUnderTestPath() {
#ifdef _WIN32
  return BinaryDir() + "/bin/KrvStmApi.dll";
#else
  return BinaryDir() + "/lib/libKrvStmApi.so";
#endif
}

std::string StagedProgramFiles() { return KRV_TEST_PROGRAM_FILES; }

bool GiveToUser(const std::string& path, unsigned uid) {
#ifdef _WIN32
  (void)path;
  (void)uid;
  return false;
#else
  return ::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) == 0;
#endif
}

} // namespace krv::test
