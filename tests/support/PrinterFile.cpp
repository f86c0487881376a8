// A test's own program-files folder with the stand-ins, and the test's spooler printers; on
// Windows also the test's share of the print spooler service.
#include "support/PrinterFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#endif

namespace krv::test {

namespace {

namespace fs = std::filesystem;

constexpr char kPortManager[] = "KARVO/Storefront Kit/DeviceConsole/KRTPrtMgr.dll";
constexpr char kTraceLibrary[] = "KARVO/RelayHost/Tracewell.dll";

// Links `from` to `to`, or copies it where links are not to be had.
void Place(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
#ifndef _WIN32
  fs::create_symlink(from, to, error);
  if (!error) return;
#endif
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

} // namespace

#ifdef _WIN32
// Who may change the print spooler service of the machine: every process with test printers
// shares it, a test that stops the service holds it alone. The hold is byte 1 of a lock file in
// the temporary folder, which every process of the machine (of the Wine prefix) shares; byte 0
// is a turnstile that a taker of the sole hold keeps while it waits, so that no new sharer slips
// in ahead of it. The process holds it once for all its objects (a second turnstile wait of one
// process could wait for the process itself); the system drops the locks of a process that ends.
class SpoolerServiceHold {
public:
  SpoolerServiceHold() {
    const std::lock_guard guard(Mutex());
    if (Holders()++ == 0) File().Share();
  }
  ~SpoolerServiceHold() {
    const std::lock_guard guard(Mutex());
    if (--Holders() == 0) File().Release();
  }
  SpoolerServiceHold(const SpoolerServiceHold&) = delete;
  SpoolerServiceHold& operator=(const SpoolerServiceHold&) = delete;

  void TakeAlone() {
    const std::lock_guard guard(Mutex());
    File().TakeAlone();
  }
  bool Alone() const {
    const std::lock_guard guard(Mutex());
    return File().alone;
  }

private:
  struct LockFile {
    static constexpr DWORD kTurnstile = 0;
    static constexpr DWORD kHold = 1;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool alone = false;

    void Share() {
      file = ::CreateFileW(FilePath(TemporaryFolder() + "/KrvStmApi tests spooler service.lock").c_str(),
                           GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "the lock file of the spooler service cannot be opened: error " << ::GetLastError();
        return;
      }
      Lock(kTurnstile, true);
      Lock(kHold, false);
      Unlock(kTurnstile);
    }
    void TakeAlone() {
      if (alone || file == INVALID_HANDLE_VALUE) return;
      Unlock(kHold);
      Lock(kTurnstile, true);
      Lock(kHold, true);
      Unlock(kTurnstile);
      alone = true;
    }
    void Release() {
      if (file == INVALID_HANDLE_VALUE) return;
      Unlock(kHold);
      ::CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
      alone = false;
    }
    void Lock(DWORD byte, bool exclusive) {
      OVERLAPPED at{};
      at.Offset = byte;
      if (!::LockFileEx(file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at)) {
        ADD_FAILURE() << "locking the spooler service's lock file failed: error " << ::GetLastError();
      }
    }
    void Unlock(DWORD byte) {
      OVERLAPPED at{};
      at.Offset = byte;
      ::UnlockFileEx(file, 0, 1, 0, &at);
    }
  };

  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static int& Holders() {
    static int holders = 0;
    return holders;
  }
  static LockFile& File() {
    static LockFile file;
    return file;
  }
};
#else
// On Linux the spooler service is the printers file's, the test's own.
class SpoolerServiceHold {
public:
  void TakeAlone() { alone_ = true; }
  bool Alone() const { return alone_; }

private:
  bool alone_ = false;
};
#endif

ProgramFilesWithPrinters::ProgramFilesWithPrinters()
    : service_(std::make_unique<SpoolerServiceHold>()), programFiles_(folder_.Path()) {
  for (const char* standIn : {kPortManager, kTraceLibrary}) {
    Place(FilePath(staged_) / standIn, FilePath(folder_.Path()) / standIn);
  }
#ifndef _WIN32
  std::error_code ignored;
  fs::create_directories(FilePath(PrinterFilePath()).parent_path(), ignored);
#endif
}

ProgramFilesWithPrinters::~ProgramFilesWithPrinters() {
#ifdef _WIN32
  // Left running for the tests that share it.
  if (service_->Alone()) SetSpoolerQueues(Path(), {}, true);
#endif
}

void ProgramFilesWithPrinters::SetPrinters(const std::vector<Queue>& queues, bool spoolerRunning) {
  if (!spoolerRunning && !service_->Alone()) {
    ADD_FAILURE() << "a test that stops the print spooler service takes it first (TakeSpoolerService)";
    return;
  }
  const std::string failure = SetSpoolerQueues(Path(), queues, spoolerRunning);
  EXPECT_EQ(failure, "") << "setting up the spooler's printers";
}

void ProgramFilesWithPrinters::TakeSpoolerService() { service_->TakeAlone(); }

std::string ProgramFilesWithPrinters::PortManagerPath() const { return folder_.Path() + "/" + kPortManager; }

#ifndef _WIN32
std::string ProgramFilesWithPrinters::PrinterFilePath() const { return PrintersFilePath(Path()); }

void ProgramFilesWithPrinters::WritePrinters(const std::string& text) const {
  EXPECT_EQ(WritePrintersFile(Path(), text), "");
}

void ProgramFilesWithPrinters::RemovePrinters() const {
  std::error_code ignored;
  fs::remove(FilePath(PrinterFilePath()), ignored);
}
#endif

} // namespace krv::test
