// The test-support system layer: environment, scratch folders, libraries by path, programs.
// Everything system-specific a test needs goes through here or through the platform layer.
#include "support/TestSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
// RunProgram hands this to posix_spawn, which takes the child's environment as an argument, so a
// variable changed with SetEnv reaches the programs a test starts.
extern char** environ;
#endif

namespace krv::test {
namespace {

// Each ScratchFolder takes the next number for its name beside the process id, so two of them in
// one process never share a path, even when made on different threads.
std::atomic<int> g_scratchNumber{0};
std::atomic<int> g_keyNumber{0};

#ifdef _WIN32
WString Wide(const std::string& utf8) {
  WString out;
  platform::Utf8ToUtf16(utf8, out);
  return out;
}

std::string Utf8(const WString& wide) {
  std::string out;
  platform::Utf16ToUtf8(wide, out);
  return out;
}

// The folder of the running program (bin/ of the build tree).
std::filesystem::path ProgramFolder() { return FilePath(ProgramPath()).parent_path(); }
#endif

} // namespace

unsigned long ProcessId() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// The char8_t string marks the bytes as UTF-8. From a plain char string, Windows would read them
// in the process's code page and change names outside ASCII.
std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string TemporaryFolder() { return Utf8Path(std::filesystem::temp_directory_path()); }

#ifdef _WIN32
std::string GetEnv(const std::string& name) {
  const WString wideName = Wide(name);
  // Without a buffer the call returns the length with the terminating null, and with one that is
  // large enough the length without it: for "abc" first 4, then 3. A variable set to nothing gives
  // 1, so 0 means there is no value to read.
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return {};
  WString value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  // If another thread made the value longer between the two calls, the second returns the size it
  // needs, which is not below `size`, and the answer is "".
  value.resize(length < size ? length : 0);
  return Utf8(value);
}

// GetEnv answers "" both for an unset variable and for an empty one. ScopedEnv needs the two told
// apart, and the last error is cleared first so that one left by an earlier call is not taken for
// this call's answer.
static bool IsSet(const std::string& name) {
  ::SetLastError(ERROR_SUCCESS);
  return ::GetEnvironmentVariableW(Wide(name).c_str(), nullptr, 0) != 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

void SetEnv(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnv(const std::string& name) { ::SetEnvironmentVariableW(Wide(name).c_str(), nullptr); }

WString LibraryPath(const std::string& path) {
  WString wide = Wide(path);
  for (WChar& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// GetModuleHandleW does not raise the module's reference count, so there is nothing to release
// afterwards.
bool IsLoaded(const std::string& path) { return ::GetModuleHandleW(LibraryPath(path).c_str()) != nullptr; }

ScopedProgramFiles::ScopedProgramFiles(const std::string& folder) {
  keyName_ = "Software\\KrvStmApi test " + std::to_string(ProcessId()) + "-" + std::to_string(g_keyNumber++);
  HKEY root = nullptr;
  HKEY version = nullptr;
  // Lasting, not volatile: the print spooler makes lasting keys below it, which a volatile key
  // refuses. It is removed with the object.
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(keyName_).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &root, nullptr) != ERROR_SUCCESS) {
    // key_ stays null, which tells the destructor that there is no override to lift and no key to
    // delete.
    return;
  }
  key_ = root;
  const WString value = LibraryPath(folder);
  // The path is relative to the private key, so once the override is in place it reads as the same
  // path below HKEY_LOCAL_MACHINE. The value is written before the override. Its size counts the
  // terminating null, in bytes.
  if (::RegCreateKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &version, nullptr) == ERROR_SUCCESS) {
    ::RegSetValueExW(version, L"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(WChar)));
    ::RegCloseKey(version);
  }
  ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, root);
}

// The order matters: the override is lifted first, so that HKEY_LOCAL_MACHINE means the system's
// key again before the private one is emptied. RegDeleteTreeW without a subkey removes only what
// lies below the key, so the key itself is deleted by name at the end.
ScopedProgramFiles::~ScopedProgramFiles() {
  if (key_ == nullptr) return;
  ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  ::RegDeleteTreeW(static_cast<HKEY>(key_), nullptr);
  ::RegCloseKey(static_cast<HKEY>(key_));
  ::RegDeleteKeyW(HKEY_CURRENT_USER, Wide(keyName_).c_str());
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::uint32_t timeoutMs) {
  // One command line, each part quoted the way the C runtime splits it again.
  auto quote = [](const std::string& part) {
    std::string out = "\"";
    // Backslashes are counted and held back, because how many must be written depends on the
    // character that follows them.
    std::size_t slashes = 0;
    for (const char c : part) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      // Before a quote each backslash is doubled and one more escapes the quote: one backslash and
      // a quote become three backslashes and a quote. Before any other character they stay as they
      // are, so C:\x is unchanged.
      out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
      slashes = 0;
      out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
  };
  std::string line = quote(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote(argument);
  }
  // CreateProcessW may write into the command line it is given, so it gets a buffer of its own
  // that can be changed.
  WString commandLine = Wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(LibraryPath(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return -1;
  }
  ::CloseHandle(process.hThread);
  // TerminateProcess returns before the process is gone, hence the second wait: when
  // kProgramStillRan is returned, the program has really ended.
  if (::WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    return kProgramStillRan;
  }
  DWORD code = 0;
  const bool known = ::GetExitCodeProcess(process.hProcess, &code) != FALSE;
  ::CloseHandle(process.hProcess);
  // The code is unsigned in Windows and turns negative here when its top bit is set: 0xC0000005,
  // an access violation, comes back as -1073741819.
  return known ? static_cast<int>(code) : -1;
}

std::string ProgramPath() {
  WChar path[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 32768);
  // A path that does not fit is cut off and the call returns the full buffer size, so a length of
  // 32768 counts as a failure, like 0.
  return length > 0 && length < 32768 ? Utf8(WString(path, length)) : std::string();
}

std::string BinaryDir() { return Utf8Path(ProgramFolder().parent_path()); }
std::string LibraryUnderTestPath() { return Utf8Path(ProgramFolder() / "KrvStmApi.dll"); }

// The folder as the program found it at its start, before any fixture pointed it elsewhere: the
// library objects linked into a test program loaded their trace stand-in from there.
const std::string g_stagedProgramFiles = ProgramFilesFolder();
std::string StagedProgramFiles() { return g_stagedProgramFiles; }
std::string SharedLibraryPath(const std::string& name) { return Utf8Path(ProgramFolder() / ("lib" + name + ".dll")); }

// The application's folder, the first of the default safe folders the library searches.
std::string ResourceLibraryPath() { return Utf8Path(ProgramFolder() / "KRTApiData.dll"); }
#else
std::string GetEnv(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  return value != nullptr ? value : "";
}

static bool IsSet(const std::string& name) { return ::getenv(name.c_str()) != nullptr; }

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

WString LibraryPath(const std::string& path) {
  WString wide;
  platform::Utf8ToUtf16(path, wide);
  return wide;
}

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only for a library that is already loaded, but still raises its
  // reference count. Without the dlclose below, asking would keep the library loaded.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  ::dlclose(module);
  return true;
}

ScopedProgramFiles::ScopedProgramFiles(const std::string& folder)
    : env_(std::make_unique<ScopedEnv>("ProgramFiles", folder)) {}
ScopedProgramFiles::~ScopedProgramFiles() = default;

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::uint32_t timeoutMs) {
  std::vector<char*> argv;
  // Owns the texts that argv points into. It is filled completely before the first pointer is
  // taken, since adding a part later could move the strings.
  std::vector<std::string> parts{program};
  parts.insert(parts.end(), arguments.begin(), arguments.end());
  for (std::string& part : parts) argv.push_back(part.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, and it takes the program as a
  // path, without searching PATH.
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  const std::uint32_t start = platform::TickCount();
  for (;;) {
    // Without a time limit this blocks until the child ends. With one it returns 0 at once while
    // the child runs, and the loop asks again every 10 ms. A wait interrupted by a signal (EINTR)
    // just goes round again.
    const pid_t ended = ::waitpid(child, &status, timeoutMs == platform::kInfinite ? 0 : WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return -1;
    if (ended == 0) {
      if (platform::TicksSince(start) >= timeoutMs) {
        ::kill(child, SIGKILL);
        // The killed child must still be waited for, or it would stay in the process table as a
        // zombie.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return kProgramStillRan;
      }
      platform::SleepMs(10);
    }
  }
  // A child ended by a signal has no exit code and gives -1, the same answer as a program that
  // could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProgramPath() {
  std::error_code error;
  return Utf8Path(std::filesystem::read_symlink("/proc/self/exe", error));
}

std::string BinaryDir() { return KRV_TEST_BINARY_DIR; }
std::string LibraryUnderTestPath() { return BinaryDir() + "/lib/libKrvStmApi.so"; }
std::string StagedProgramFiles() { return KRV_TEST_PROGRAM_FILES; }
std::string SharedLibraryPath(const std::string& name) { return BinaryDir() + "/lib/lib" + name + ".so"; }
// Next to the library, where its run path points the dynamic loader.
std::string ResourceLibraryPath() { return BinaryDir() + "/lib/KRTApiData.dll"; }
#endif

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // The old state is read before SetEnv overwrites it. From here on only name_ may be used, as the
  // parameter has been moved from.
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
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("krv-test-" + std::to_string(ProcessId()) + "-" + std::to_string(g_scratchNumber++));
  std::error_code ignored;
  // The number is unique only within this process, so a folder left by an earlier process with the
  // same id may be in the way. create_directories, without an error code, throws if the folder
  // cannot be made.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  path_ = Utf8Path(folder);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(FilePath(path_), ignored);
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
  // Rounds up to whole pages. With 4096-byte pages, 5000 bytes take 2 data pages, the region is 3
  // pages (12288 bytes), and data_ starts at 8192 - 5000 = 3192, so the last byte is the one
  // before the guard page. Size 0 leaves the guard page alone, with data_ at its start.
  const std::size_t dataPages = (size + page - 1) / page;
  regionSize_ = (dataPages + 1) * page;
#ifdef _WIN32
  region_ = ::VirtualAlloc(nullptr, regionSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old = 0;
  if (region_ == nullptr || !::VirtualProtect(static_cast<char*>(region_) + dataPages * page, page, PAGE_NOACCESS, &old)) std::abort();
#else
  region_ = ::mmap(nullptr, regionSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, not null. The process is aborted, because without the
  // guard page a read past the end would go unnoticed.
  if (region_ == MAP_FAILED || ::mprotect(static_cast<char*>(region_) + dataPages * page, page, PROT_NONE) != 0) std::abort();
#endif
  // Only the end is aligned to a page. The start has whatever alignment `size` leaves it.
  data_ = static_cast<char*>(region_) + dataPages * page - size;
}

GuardedBytes::~GuardedBytes() {
#ifdef _WIN32
  ::VirtualFree(region_, 0, MEM_RELEASE);
#else
  ::munmap(region_, regionSize_);
#endif
}

std::string ProgramFilesFolder() {
  WChar folder[kMaxPath];
  std::string out;
  // The buffer is longer than the text, so only the part up to the terminating null is converted.
  if (!platform::ProgramFilesFolder(folder) || !platform::Utf16ToUtf8(WStringView(folder, platform::WideLength(folder)), out)) {
    return {};
  }
  return out;
}

std::size_t ThreadCount() {
#ifdef _WIN32
  { SCOPED_TRACE("GoogleTest's watcher of this thread"); }
  // A thread snapshot covers the whole system whatever process id is passed, hence the comparison
  // with the own process id below.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails if the structure's size is not filled in.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
#else
  std::error_code error;
  std::size_t count = 0;
  // Each entry of this folder is one thread of the process. increment with an error code is used
  // because ++ would throw; an error ends the count.
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) ++count;
  return count;
#endif
}

std::size_t SettledThreadCount(std::size_t expected) {
  std::size_t count = ThreadCount();
  // At most 500 waits of 10 ms, and none when the first count already matches. After the last, the
  // count is returned as it is, so a failing test can show the real number.
  for (int i = 0; i < 500 && count != expected; ++i) {
    platform::SleepMs(10);
    count = ThreadCount();
  }
  return count;
}

std::size_t OpenHandleCount() {
#ifdef _WIN32
  DWORD count = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? count : 0;
#else
  std::error_code error;
  std::size_t count = 0;
  // The iterator's own descriptor for this folder is among the entries in each count alike, so it
  // cancels out when two counts are compared.
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) ++count;
  return count;
#endif
}

platform::ModuleHandle LoadLibraryAt(const std::string& path) {
  const WString wide = LibraryPath(path);
  // An empty path is answered with null here and does not reach the platform layer.
  if (wide.empty()) return nullptr;
  return platform::LoadLibraryFromPath(wide.c_str());
}

bool GiveToUser(const std::string& path, unsigned uid) {
#ifdef _WIN32
  (void)path;
  (void)uid;
  return false;
#else
  // A group of -1 tells chown to leave the group as it is.
  return ::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) == 0;
#endif
}

} // namespace krv::test
