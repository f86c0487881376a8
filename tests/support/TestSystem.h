// What a test needs from the system, beside the library's own platform layer: environment
// variables, temporary folders, and loading the built library and the stand-ins by path.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>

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

// How many threads the process runs now.
std::size_t ThreadCount();
// How many files the process has open now (on Windows: handles of any kind).
std::size_t OpenHandleCount();

// Libraries by UTF-8 path, through the platform layer. IsLoaded asks without loading.
platform::ModuleHandle LoadLibraryAt(const std::string& path);
bool IsLoaded(const std::string& path);

// Where the build put things (UTF-8 paths).
std::string BinaryDir();            // the build tree
std::string LibraryUnderTestPath(); // libKrvStmApi.so or KrvStmApi.dll
std::string StagedProgramFiles();   // the program-files folder the stand-ins are staged in

// ---- Files of other users (extended-scanner tests) -----------------------------------------
// Gives a file or folder to the user `uid` (Linux, where the tests run as root): false where
// that cannot be done, also on Windows.
bool GiveToUser(const std::string& path, unsigned uid);

} // namespace krv::test
