// What a test needs from the system, beside the library's own platform layer: environment
// variables, temporary folders, and loading the built library and the stand-ins by path.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace krv::test {

// Environment variables (UTF-8 names and values). GetEnv answers "" for one that is not set.
std::string GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Sets a variable for one scope and puts back what was there before.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::string saved_;
  bool wasSet_ = false;
};

// Makes `folder` the program-files folder the library looks up, in this process only, for one
// scope: on Linux the ProgramFiles variable; on Windows the value the shell's folder look-up
// reads (ProgramFilesDir below HKEY_LOCAL_MACHINE), through a private key that stands in for
// HKEY_LOCAL_MACHINE in this process; what else the process keeps there for the scope (the
// queues of Wine's print spooler) is its own too. On Windows the folder must exist to be answered.
class ScopedProgramFiles {
public:
  explicit ScopedProgramFiles(const std::string& folder);
  ~ScopedProgramFiles();
  ScopedProgramFiles(const ScopedProgramFiles&) = delete;
  ScopedProgramFiles& operator=(const ScopedProgramFiles&) = delete;

private:
  std::unique_ptr<ScopedEnv> env_;
  std::string keyName_;
  void* key_ = nullptr;
};

// A new, empty folder of this test's own under the system's temporary folder (UTF-8 path);
// removed with everything in it when the object goes.
class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// A UTF-8 path as the file system takes it, and back.
std::filesystem::path FilePath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);
// The system's temporary folder (UTF-8).
std::string TemporaryFolder();

// `size` bytes that end exactly where memory the process may not touch begins: a read of one
// byte past them faults at once, in every build.
class GuardedBytes {
public:
  explicit GuardedBytes(std::size_t size);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  char* Data() const { return data_; }

private:
  void* region_ = nullptr;
  std::size_t regionSize_ = 0;
  char* data_ = nullptr;
};

// How many threads the process runs now. On Windows GoogleTest watches every thread that first
// keeps a trace or a failure with a thread of its own, as long as that thread lives: the calling
// thread's is started first, so that a trace after one count does not change the next.
std::size_t ThreadCount();
// The number of threads once it has come to `expected`, waited for up to 5 s: a joined thread
// leaves the process's list of threads a moment after its join returned.
std::size_t SettledThreadCount(std::size_t expected);
// How many files the process has open now (on Windows: handles of any kind).
std::size_t OpenHandleCount();

// Libraries by UTF-8 path, through the platform layer. IsLoaded asks without loading.
platform::ModuleHandle LoadLibraryAt(const std::string& path);
bool IsLoaded(const std::string& path);
// A UTF-8 path in the library's own form: wide, with the system's folder separators.
WString LibraryPath(const std::string& path);

// Runs a program with these arguments (the environment and the output are this process's)
// and waits for it, up to `timeoutMs`: its exit code, -1 when it could not be started, or
// kProgramStillRan when it had not ended by then (it is killed).
inline constexpr int kProgramStillRan = -2;
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::uint32_t timeoutMs = platform::kInfinite);
// The running test program, and its process id.
std::string ProgramPath();
unsigned long ProcessId();

// Where the build put things (UTF-8 paths). On Windows they are found from the test program's
// own place (the bin/ folder of the build tree) and from the system's program-files folder.
std::string BinaryDir();             // the build tree
std::string LibraryUnderTestPath();  // libKrvStmApi.so or KrvStmApi.dll
std::string StagedProgramFiles();    // the program-files folder the stand-ins are staged in
std::string ResourceLibraryPath();   // KRTApiData.dll where the library under test finds it
// A shared library the build made for the tests, by target name: lib<name>.so in lib/ on
// Linux, lib<name>.dll beside the programs on Windows.
std::string SharedLibraryPath(const std::string& name);
// The program-files folder as the library looks it up now (UTF-8), or "" when there is none.
std::string ProgramFilesFolder();

// ---- Files of other users (extended-scanner tests) -----------------------------------------
// Gives a file or folder to the user `uid` (Linux, where the tests run as root): false where
// that cannot be done, also on Windows.
bool GiveToUser(const std::string& path, unsigned uid);

} // namespace krv::test
