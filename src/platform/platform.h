// The one layer between the library and the operating system. Everything above src/platform/
// is the same on Linux and on Windows; the two sides live in platform/posix/ and
// platform/win32/, what they share in platform/ itself. The semantics are the Windows ones the
// rest of the library is written against: recursive critical sections that can be try-entered,
// auto- and manual-reset events with pulse and timed waits, a 32-bit millisecond tick count that
// wraps, UTF-16 wide text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace krv {

// Wide text is UTF-16 on both targets. On Windows that is wchar_t, on Linux char16_t (the
// Linux wchar_t is 32 bits wide and never crosses an interface of this library).
#ifdef _WIN32
using WChar = wchar_t;
#define KRV_W_(text) L##text
#else
using WChar = char16_t;
#define KRV_W_(text) u##text
#endif
#define KRV_W(text) KRV_W_(text)
using WString = std::basic_string<WChar>;
using WStringView = std::basic_string_view<WChar>;

// Windows' MAX_PATH: the size of every path buffer of the library, terminator included.
inline constexpr std::size_t kMaxPath = 260;

namespace platform {

// ---- Time ----------------------------------------------------------------------------------

// Milliseconds since an arbitrary start, as a 32-bit count that wraps after about 49.7 days.
// Compare two readings by their unsigned difference, never by order.
std::uint32_t TickCount();
void SleepMs(std::uint32_t milliseconds);
// From now on TickCount() answers the system's count plus `offset` (0, the start value, gives
// the system's own). Tests use it to move the count across its wrap; the library never sets it.
void SetTickCountOffset(std::uint32_t offset);

// Milliseconds elapsed since `start`, correct across the wrap of the tick count.
inline std::uint32_t TicksSince(std::uint32_t start) { return TickCount() - start; }

// ---- Threads and synchronisation -----------------------------------------------------------

// Time-out value that waits for ever.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

std::uint32_t CurrentThreadId();

// A recursive lock: the owner may enter again and must leave once per entry. TryEnter never
// waits and succeeds for the owner.
class CriticalSection {
public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  bool TryEnter();
  void Leave();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds a CriticalSection for one scope.
class CriticalSectionGuard {
public:
  explicit CriticalSectionGuard(CriticalSection& section) : section_(section) { section_.Enter(); }
  ~CriticalSectionGuard() { section_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
  CriticalSection& section_;
};

enum class WaitResult { Signalled, TimedOut, Failed };

// A Windows event. An auto-reset event lets one waiter through per Set and clears itself; a
// manual-reset event stays signalled until Reset. Pulse lets through the threads waiting at
// that moment (one for an auto-reset event) and leaves the event clear.
class Event {
public:
  // Null when the system could not make one; LastError() then tells why.
  static std::unique_ptr<Event> Create(bool manualReset, bool initiallySignalled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Set();
  bool Reset();
  bool Pulse();
  WaitResult Wait(std::uint32_t milliseconds);
  // Wait, while the calling thread takes in the messages other threads send to its windows
  // meanwhile (on Windows a thread that waits otherwise holds up every SendMessageW to its
  // windows). The same as Wait on Linux, whose window stand-in runs a window's procedure on
  // the sending thread.
  WaitResult WaitTakingSentMessages(std::uint32_t milliseconds);

  // The system handle (Windows) or a stable identity (Linux), for trace lines.
  std::uintptr_t NativeHandle() const;

private:
  Event();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A thread the library starts. The routine's result is the thread's exit code. Destroying a
// Thread object that was not joined detaches the thread (it runs on to its end).
class Thread {
public:
  using Routine = unsigned (*)(void* argument);

  // Null when the thread could not be started; *error then holds the C runtime's errno. Returns
  // once the new thread runs: a thread that had not yet started could be let go by an unload
  // that cannot wait for it (on Windows it cannot start while the unload holds the loader's
  // lock) and start later in code that is gone. So never called from a library's entry routine.
  static std::unique_ptr<Thread> Start(Routine routine, void* argument, int* error);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits up to `milliseconds` for the thread to end and reaps it when it has.
  WaitResult Join(std::uint32_t milliseconds);
  // Lets the thread run on by itself; this object no longer refers to it.
  void Detach();
  std::uint32_t Id() const;

private:
  Thread();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Windows of the application -------------------------------------------------------------

// The window form of the notifications reaches the application through these three calls: on
// Windows the system's own; on Linux a small stand-in (posix/window_standin.h) whose windows
// have a parent, a control identifier and a procedure the application installs.
namespace window {

using Handle = void*; // HWND

inline constexpr std::uint32_t kCommandMessage = 0x0111; // WM_COMMAND

// The parent window, or null (also for a null window).
Handle GetParent(Handle window);
// The window's control identifier, or 0.
int GetDlgCtrlID(Handle window);
// Sends a message and returns the window procedure's result (0 when there is no window).
std::intptr_t SendMessageW(Handle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// The thread whose procedure takes the window's messages (GetWindowThreadProcessId), 0 when
// that is whichever thread sends (the Linux stand-in) or there is no window.
std::uint32_t ThreadOf(Handle window);

} // namespace window

// From now on Thread::Start fails with the C runtime's error number `error` (0: threads start
// again). Tests use it to see what a failed start does; the library never sets it.
void SetThreadStartRefusal(int error);

// ---- Errors --------------------------------------------------------------------------------

// The calling thread's last system error, in Windows' numbering (GetLastError). The POSIX side
// maps what it can (missing file 126, bad argument 87, out of memory 8, ...).
std::uint32_t LastError();
void SetLastError(std::uint32_t error);

inline constexpr std::uint32_t kErrorModNotFound = 126;     // ERROR_MOD_NOT_FOUND
inline constexpr std::uint32_t kErrorProcNotFound = 127;    // ERROR_PROC_NOT_FOUND
inline constexpr std::uint32_t kErrorInvalidParameter = 87; // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;   // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoUnicodeTranslation = 1113;

// ---- Dynamic libraries ---------------------------------------------------------------------

using ModuleHandle = void*;

// Loads a library from a full path. Backslashes in the path are folder separators on both
// targets, and slashes on Windows too. On Windows the libraries it imports are found beside it
// and in the default safe folders (LoadLibraryByName), never in the current folder or along
// PATH. Null on failure, with LastError() set.
ModuleHandle LoadLibraryFromPath(const WChar* path);
// Loads a library by its bare file name through the system's safe search: on Windows the
// default safe folders (never the current folder or PATH), on Linux the dynamic loader's
// ordinary search (this library's run path, the loader's configured folders).
ModuleHandle LoadLibraryByName(const WChar* fileName);
void* ResolveSymbol(ModuleHandle module, const char* name);
// When set, the two loads above first tell `observer` the path or name they were given (null
// stops it). Tests use it to see what the library tries to load; the library never sets it.
using LibraryLoadObserver = void (*)(const WChar* pathOrName);
void SetLibraryLoadObserver(LibraryLoadObserver observer);
void FreeLibrary(ModuleHandle module);
// The module whose code or data holds `address` (its base address), or null.
ModuleHandle ModuleContaining(const void* address);

// ---- Files the library reads --------------------------------------------------------------

// A regular file opened for reading only. While it is open others may read it but not write it
// (Windows; Linux has no such sharing rule, so there others still can). Anything that is not a
// regular file (a folder, a device, a pipe) is not opened.
class ReadOnlyFile {
public:
  // Null when the file cannot be opened; LastError() then tells why.
  static std::unique_ptr<ReadOnlyFile> Open(const WChar* path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Reads up to `capacity` bytes: the number read, 0 at the end of the file or on an error.
  std::size_t Read(void* buffer, std::size_t capacity);

private:
  ReadOnlyFile();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Folders, version, text, sockets ------------------------------------------------------

// The program-files folder, as SHGetFolderPathW(CSIDL_PROGRAM_FILES) gives it on Windows. On
// Linux it is the ProgramFiles environment variable, or kDefaultProgramFiles when that is not
// set. False when there is none or it does not fit in kMaxPath characters with its terminator.
bool ProgramFilesFolder(WChar (&folder)[kMaxPath]);
#ifndef _WIN32
inline constexpr const char* kDefaultProgramFiles = "/opt/programfiles";
#endif

// Appends `tail` to the NUL-terminated text in `buffer` (capacity `capacity`), like the
// bounded appends of the Windows runtime: false, and the buffer left as it was, when the result
// would not fit.
bool AppendBounded(WChar* buffer, std::size_t capacity, const WChar* tail);

// The file version of the module that holds this library, in the "1,0,0,0" form of its version
// resource (commas as written there). False when it cannot be read.
bool OwnFileVersion(ModuleHandle self, WString& version);

// The 8-bit "ANSI" code page: the system code page on Windows, UTF-8 on Linux.
// Returns false (and leaves `out` empty) for a null input or text that does not convert.
bool AnsiToWide(const char* text, WString& out);
// What WideToAnsi does with a character the code page cannot hold (never a look-alike of it):
// refuse the text (names that must stay exact), or put in the code page's default character
// (text that is shown). On UTF-8 a lone surrogate is such a character; its default is U+FFFD.
enum class Unmappable { Refuse, UseDefaultCharacter };
bool WideToAnsi(const WChar* text, std::string& out, Unmappable unmappable = Unmappable::Refuse);
// UTF-16 <-> UTF-8, the same on both targets.
bool Utf8ToUtf16(std::string_view text, WString& out);
bool Utf16ToUtf8(WStringView text, std::string& out);

std::size_t WideLength(const WChar* text);

// Converts 8-bit ANSI text into `out` without allocating, stopping at a NUL byte, after
// `textBytes` bytes, or when `capacity` units are written, whichever comes first; bytes that do
// not convert become U+FFFD. Nothing past the NUL and nothing past the last character that fits
// is read, so `capacity` bounds the read of text that has no NUL within it. Returns the number
// of units written (no terminator is added).
std::size_t AnsiToWideInto(const char* text, std::size_t textBytes, WChar* out, std::size_t capacity);

// Windows Sockets start (version 2.0) and stop; nothing to do on Linux.
int SocketsStartup();
void SocketsCleanup();

} // namespace platform
} // namespace krv

// ---- Print spooler, service state, host names ----------------------------------------------
// What the resolution of printer-queue and port names asks of the system. On Windows these are
// the print spooler, the service control manager and the system resolver; on Linux the spooler
// and its service are a stand-in (spooler_posix.cpp) whose printers are set up in a file of
// their own, and host names go to the system resolver there too.
namespace krv::platform {

// Upper-cases NUL-terminated 8-bit ANSI text in place, within `capacity` bytes, like _strupr_s:
// by the current locale on Windows; on Linux (UTF-8) ASCII letters only, so that no byte of a
// multi-byte character changes.
void AnsiUpperCase(char* text, std::size_t capacity);
// Whether two 8-bit ANSI texts are equal ignoring case, like _stricmp (ASCII letters only on
// Linux).
bool AnsiEqualNoCase(std::string_view a, std::string_view b);

namespace spooler {

using PrinterHandle = void*;

inline constexpr std::uint32_t kEnumLocal = 0x00000002u;       // PRINTER_ENUM_LOCAL
inline constexpr std::uint32_t kEnumConnections = 0x00000004u; // PRINTER_ENUM_CONNECTIONS

inline constexpr std::uint32_t kErrorInvalidHandle = 6;         // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t kErrorRpcUnavailable = 1722;     // RPC_S_SERVER_UNAVAILABLE: the spooler does not run
inline constexpr std::uint32_t kErrorInvalidPrinterName = 1801; // ERROR_INVALID_PRINTER_NAME

// A level-2 printer record, laid out as PRINTER_INFO_2A. The strings it points to lie in the
// same buffer, after the records; any of them may be null.
struct PrinterInfo2 {
  char* pServerName; // null or empty for a local printer, "\\host" for a connected one
  char* pPrinterName;
  char* pShareName;
  char* pPortName; // the port, or the ports of a pooled printer separated by commas
  char* pDriverName;
  char* pComment;
  char* pLocation;
  void* pDevMode;
  char* pSepFile;
  char* pPrintProcessor;
  char* pDatatype;
  char* pParameters;
  void* pSecurityDescriptor;
  std::uint32_t Attributes;
  std::uint32_t Priority;
  std::uint32_t DefaultPriority;
  std::uint32_t StartTime;
  std::uint32_t UntilTime;
  std::uint32_t Status;
  std::uint32_t cJobs;
  std::uint32_t AveragePPM;
};
static_assert(sizeof(PrinterInfo2) == 136, "the spooler's level-2 record of a 64-bit process");

// The spooler calls, with the two-call protocol of the Windows ones: asked with a buffer too
// small (or none), a call fails with LastError() 122 and sets *needed to the size it needs.
// Every failure sets LastError() in Windows' numbering (1722 when the spooler does not run).
bool OpenPrinterByName(const char* printerName, PrinterHandle* printer); // OpenPrinterA, no defaults
bool GetPrinter2(PrinterHandle printer, void* buffer, std::uint32_t size, std::uint32_t* needed);
// EnumPrintersA on this machine at level 2: the records, then their strings.
bool EnumPrinters2(std::uint32_t flags, void* buffer, std::uint32_t size, std::uint32_t* needed,
                   std::uint32_t* returned);
bool ClosePrinter(PrinterHandle printer);

} // namespace spooler

namespace service {

inline constexpr WChar kSpoolerServiceName[] = KRV_W("Spooler");

// One system service, opened by name when the object is made (OpenSCManagerW on this machine
// with SC_MANAGER_CONNECT, OpenServiceW with SERVICE_QUERY_STATUS) and closed with it; its
// state can be asked as often as wanted. On Linux only the print spooler's stand-in exists.
class ServiceStatus {
public:
  explicit ServiceStatus(const WChar* serviceName);
  ~ServiceStatus();
  ServiceStatus(const ServiceStatus&) = delete;
  ServiceStatus& operator=(const ServiceStatus&) = delete;

  // False when the manager or the service could not be opened.
  bool IsOpen() const { return service_ != nullptr; }
  // QueryServiceStatus: true when the query succeeds and the service is running; false
  // otherwise, also when it is not open.
  bool IsRunning() const;

private:
  void* manager_ = nullptr;
  void* service_ = nullptr;
};

} // namespace service

// Where a host-name look-up went, for the level-0 line of a failing one.
struct HostLookup {
  const void* hints = nullptr;   // the hints record given to getaddrinfo
  const void* results = nullptr; // the result list it gave (null when it failed)
  int status = 0;                // getaddrinfo's result: 0, or its error code
};

// The longest dotted IPv4 address with its terminator.
inline constexpr std::size_t kDottedAddressCapacity = 16;

// getaddrinfo (host, no service, IPv4 stream sockets): true with the first address in dotted
// form, false when the look-up fails. Thread-safe (no static buffers).
bool ResolveHostIPv4(const char* host, char (&dotted)[kDottedAddressCapacity], HostLookup& lookup);

// Test seam of the look-up: names in this table are answered from it before the system resolver
// is asked (ignoring case); an empty address makes the name fail as unknown. Every look-up,
// from the table or the system, is counted.
void SetTestHostAddress(const char* host, const char* dotted);
void ClearTestHostAddresses();
std::uint32_t HostLookupCount();

} // namespace krv::platform

// ---- Stored-image files and memory blocks --------------------------------------------------
// What keeping scanned images as files or memory blocks asks of the system. The files hold
// images of customers' checks: they live in a folder only the user can read and are never
// opened through a link.
namespace krv::platform {

// PathCombineW: `folder` (ending in a separator) and the file name `name` joined into `out`.
// False when the result would not fit in kMaxPath units with its terminator.
bool CombinePath(WChar (&out)[kMaxPath], const WChar* folder, const WChar* name);

// The longest file name (one path component) the library makes: 255 units, and 255 bytes
// once in UTF-8, so that the same names work on both targets.
inline constexpr std::size_t kMaxFileNameUnits = 255;

// Whether `name` may be used as it stands as part of a file name, where PathCleanupSpec
// (without a folder) would change nothing: no folder separator, none of : * ? " < > |, no
// control character, no leading or trailing blank, and at most kMaxPath - 1 units. On Windows
// the system's PathCleanupSpec is asked as well. An empty name is clean.
bool IsCleanFileName(WStringView name);
// Whether a whole file name fits the limits above (kMaxFileNameUnits, in units and in UTF-8).
bool FitsFileNameLimit(WStringView fileName);

// Whether two wide texts are equal ignoring case: each unit folded to upper case by the simple
// Unicode mapping (CompareStringOrdinal ignoring case on Windows).
bool WideEqualNoCase(WStringView a, WStringView b);

// A stored-image file opened for reading, closed when the object goes.
class File {
public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to `size` bytes, fewer only at the end of the file: false when the read fails;
  // *read holds how many were read.
  bool Read(void* data, std::uint32_t size, std::uint32_t* read);

private:
  friend class StoredImageFolder;
  File();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::uint32_t kErrorFileNotFound = 2; // ERROR_FILE_NOT_FOUND

// The folder stored-image files live in, opened and checked once for everything done through
// one object, so that no file is made, read or deleted through another folder put in its
// place after the check. On Windows "krvstm" in the user's temporary folder (GetTempPathW),
// made with a security descriptor that lets only the user in, and refused when it is a link
// or lets anyone else in. On Linux "krvstm-<uid>" below TMPDIR (or /tmp when TMPDIR is unset
// or not an absolute path), made with mode 0700, and refused when it is a link, not a folder,
// another user's, or open to others. A file in it is only ever one the library made: a plain
// file with one link (on Linux also the user's own), never reached through a link.
class StoredImageFolder {
public:
  // Opens the folder, making it when it is missing. Null, with LastError() set, when there is
  // none, it is refused, or its path does not fit in kMaxPath units.
  static std::unique_ptr<StoredImageFolder> Open();
  ~StoredImageFolder();
  StoredImageFolder(const StoredImageFolder&) = delete;
  StoredImageFolder& operator=(const StoredImageFolder&) = delete;

  // The folder's path, with a trailing separator.
  const WChar* Path() const;

  enum class StoreResult { Stored, NotCreated, WrittenShort };
  // Keeps `size` bytes as the file `name`: written into a new file under a temporary name
  // (only the user may open it: mode 0600 on Linux, the folder's security on Windows), which
  // then takes the place of whatever file had the name. NotCreated, with nothing changed, when
  // the new file cannot be made or moved, or what has the name is not a file the library made;
  // WrittenShort when not all of it could be written (or the close failed), and no file is left.
  StoreResult Store(const WChar* name, const void* data, std::uint32_t size);
  // The file `name` for reading (others may read it too). Null, with LastError() set, when it
  // cannot be opened or is not a file the library made.
  std::unique_ptr<File> OpenForRead(const WChar* name) const;
  // Deletes the file `name` (the name only, never what a link points to): false, with
  // LastError() set (kErrorFileNotFound when there is none), when it cannot be deleted.
  bool Remove(const WChar* name) const;

private:
  StoredImageFolder();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// When set, a StoredImageFolder calls `hook` once it has opened and checked its folder, before
// it is handed out (null stops it). Tests use it to change the folder in that window; the
// library never sets it.
using StoredFolderHook = void (*)();
void SetStoredFolderOpenedHook(StoredFolderHook hook);

// GlobalAlloc(GPTR): a fixed block of `size` bytes, all 0; null when the memory cannot be had.
void* AllocateBlock(std::size_t size);
// GlobalFree of a block AllocateBlock made (null is ignored).
void FreeBlock(void* block);

} // namespace krv::platform
