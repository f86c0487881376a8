// Windows side of the platform layer: each call is the Win32 call of the same meaning.
#include "platform/platform.h"
#include "platform/platform_seams.h"

#include <winsock2.h>
#include <windows.h>
#include <process.h>
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <cstring>
#include <cwchar>

namespace krv::platform {

// Carries the platform layer's calls for time, locks, events, threads, text, libraries and sockets
// to Win32. Events and threads keep their native handle in an Impl that Create or Start fills; the
// destructor releases it, unless Join or Detach already has. The seams hooks are consulted for the
// tick count, thread starts and library loads. Win32 functions are written with a leading ::
// because wrappers such as SetLastError share their names and would otherwise call themselves.
std::uint32_t TickCount() { return ::GetTickCount() + seams::TickCountOffset(); }
void SleepMs(std::uint32_t milliseconds) { ::Sleep(milliseconds); }
std::uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }
std::uint32_t LastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t error) { ::SetLastError(error); }

// The section sits in the heap-held Impl, so its address stays fixed, as Win32 requires once it is
// initialised. Its owner may enter again, and must leave as often as it entered.
struct CriticalSection::Impl {
  CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) { ::InitializeCriticalSection(&impl_->section); }
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(&impl_->section); }
void CriticalSection::Enter() { ::EnterCriticalSection(&impl_->section); }
bool CriticalSection::TryEnter() { return ::TryEnterCriticalSection(&impl_->section) != FALSE; }
void CriticalSection::Leave() { ::LeaveCriticalSection(&impl_->section); }

struct Event::Impl {
  HANDLE handle = nullptr;
};

Event::Event() : impl_(std::make_unique<Impl>()) {}
Event::~Event() {
  if (impl_->handle) ::CloseHandle(impl_->handle);
}

std::unique_ptr<Event> Event::Create(bool manualReset, bool initiallySignalled) {
  HANDLE handle = ::CreateEventW(nullptr, manualReset, initiallySignalled, nullptr);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<Event> event(new Event());
  event->impl_->handle = handle;
  return event;
}

bool Event::Set() { return ::SetEvent(impl_->handle) != FALSE; }
bool Event::Reset() { return ::ResetEvent(impl_->handle) != FALSE; }
bool Event::Pulse() { return ::PulseEvent(impl_->handle) != FALSE; }

WaitResult Event::Wait(std::uint32_t milliseconds) {
  switch (::WaitForSingleObject(impl_->handle, milliseconds)) {
  case WAIT_OBJECT_0: return WaitResult::Signalled;
  case WAIT_TIMEOUT: return WaitResult::TimedOut;
  default: return WaitResult::Failed;
  }
}

// Waits for the event while letting other threads' SendMessage calls into this thread's windows go
// through; a plain Wait would hold those senders up until it ended.
WaitResult Event::WaitTakingSentMessages(std::uint32_t milliseconds) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    DWORD left = milliseconds;
    if (milliseconds != kInfinite) {
      // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
      // 0x20, or 32 ms. Recomputing the rest keeps a stream of messages from stretching the wait:
      // after 30 of 100 ms, 70 remain.
      const DWORD elapsed = ::GetTickCount() - start;
      left = elapsed >= milliseconds ? 0 : milliseconds - elapsed;
    }
    switch (::MsgWaitForMultipleObjects(1, &impl_->handle, FALSE, left, QS_SENDMESSAGE)) {
    case WAIT_OBJECT_0: return WaitResult::Signalled;
    case WAIT_OBJECT_0 + 1: {
      // Peeking delivers the messages sent to this thread's windows; nothing is removed.
      MSG message;
      ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      break;
    }
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Failed;
    }
  }
}

std::uintptr_t Event::NativeHandle() const { return reinterpret_cast<std::uintptr_t>(impl_->handle); }

struct Thread::Impl {
  HANDLE handle = nullptr;
  HANDLE finished = nullptr;        // set when the routine has returned
  HANDLE threadsFinished = nullptr; // the thread's own handle of it, closed once it is seen set
  unsigned id = 0;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}
Thread::~Thread() { Detach(); }

namespace {
// How long a join gives a thread whose routine has ended to leave: it does so at once, but its
// exit waits for the loader's lock, which an unload holds while it joins the library's threads.
constexpr DWORD kLeaveMs = 100;

struct StartBlock {
  Thread::Routine routine;
  void* argument;
  HANDLE started;  // set once the thread runs; Start waits for it, then closes it
  HANDLE finished; // the thread's own handle of its end signal
};

unsigned __stdcall ThreadEntry(void* block) {
  const StartBlock start = *static_cast<StartBlock*>(block);
  delete static_cast<StartBlock*>(block);
  ::SetEvent(start.started);
  const unsigned code = start.routine(start.argument);
  ::SetEvent(start.finished); // after this, nothing of the library runs on the thread but the return
  return code;
}

HANDLE NewEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

HANDLE Duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void CloseAll(std::initializer_list<HANDLE> handles) {
  for (const HANDLE handle : handles) {
    if (handle != nullptr) ::CloseHandle(handle);
  }
}
} // namespace

std::unique_ptr<Thread> Thread::Start(Routine routine, void* argument, int* error) {
  if (const int refused = seams::ThreadStartRefusal(); refused != 0) {
    if (error) *error = refused;
    return nullptr;
  }
  std::unique_ptr<Thread> self(new Thread());
  Impl& impl = *self->impl_;
  const HANDLE started = NewEvent();
  impl.finished = NewEvent();
  impl.threadsFinished = impl.finished != nullptr ? Duplicate(impl.finished) : nullptr;
  if (started == nullptr || impl.threadsFinished == nullptr) {
    CloseAll({started, impl.finished, impl.threadsFinished});
    impl.finished = impl.threadsFinished = nullptr;
    if (error) *error = EAGAIN;
    return nullptr;
  }
  auto* block = new StartBlock{routine, argument, started, impl.threadsFinished};
  const std::uintptr_t handle = ::_beginthreadex(nullptr, 0, ThreadEntry, block, 0, &impl.id);
  if (handle == 0) {
    if (error) *error = errno;
    delete block;
    CloseAll({started, impl.finished, impl.threadsFinished});
    impl.finished = impl.threadsFinished = nullptr;
    return nullptr;
  }
  ::WaitForSingleObject(started, INFINITE);
  ::CloseHandle(started);
  if (error) *error = 0;
  impl.handle = reinterpret_cast<HANDLE>(handle);
  return self;
}

WaitResult Thread::Join(std::uint32_t milliseconds) {
  if (impl_->handle == nullptr || impl_->id == ::GetCurrentThreadId()) return WaitResult::Failed;
  // The routine's end, as on Linux: the thread's own end cannot come while the loader's lock is
  // held, so an unload that joins would otherwise always wait its time out.
  switch (::WaitForSingleObject(impl_->finished, milliseconds)) {
  case WAIT_OBJECT_0: break;
  case WAIT_TIMEOUT: return WaitResult::TimedOut;
  default: return WaitResult::Failed;
  }
  ::WaitForSingleObject(impl_->handle, kLeaveMs);
  CloseAll({impl_->handle, impl_->finished, impl_->threadsFinished});
  impl_->handle = impl_->finished = impl_->threadsFinished = nullptr;
  return WaitResult::Signalled;
}

void Thread::Detach() {
  if (impl_->handle == nullptr) return;
  // A thread still running signals its own handle of the end at its end: that one is left to it.
  const bool ended = ::WaitForSingleObject(impl_->finished, 0) == WAIT_OBJECT_0;
  CloseAll({impl_->handle, impl_->finished, ended ? impl_->threadsFinished : nullptr});
  impl_->handle = impl_->finished = impl_->threadsFinished = nullptr;
}

std::uint32_t Thread::Id() const { return impl_->id; }

std::size_t WideLength(const WChar* text) { return std::wcslen(text); }

// Asks for the size first, then converts into a string of exactly that size. The length is passed
// explicitly, so no terminator is counted: the bytes C3 A9 give one unit. Malformed UTF-8 gives
// false with `out` empty.
bool Utf8ToUtf16(std::string_view text, WString& out) {
  out.clear();
  if (text.empty()) return true;
  const int need = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (need <= 0) return false;
  out.resize(static_cast<std::size_t>(need));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), need);
  return true;
}

bool Utf16ToUtf8(WStringView text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  const int need = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (need <= 0) return false;
  out.resize(static_cast<std::size_t>(need));
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), need, nullptr, nullptr);
  return true;
}

// Text in the ANSI code page that does not convert is refused, never replaced.
bool AnsiToWide(const char* text, WString& out) {
  out.clear();
  if (text == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A length of -1 makes the count include the terminating NUL, hence the final cut by one: "abc"
  // needs 4 units and leaves 3.
  const int need = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (need <= 0) return false;
  out.resize(static_cast<std::size_t>(need));
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out.data(), need) != need) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(need) - 1);
  return true;
}

namespace {
// Converts to the ANSI code page, never to a best-fit look-alike. Refused, a character it
// cannot hold fails the conversion: the UTF-8 code page refuses lone surrogates itself, the
// others report that they put in their default character.
int WideToAnsiUnits(const WChar* text, char* out, int capacity, Unmappable unmappable) {
  const bool refuse = unmappable == Unmappable::Refuse;
  if (::GetACP() == CP_UTF8) {
    return ::WideCharToMultiByte(CP_UTF8, refuse ? WC_ERR_INVALID_CHARS : 0, text, -1, out, capacity, nullptr, nullptr);
  }
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, out, capacity, nullptr, refuse ? &usedDefault : nullptr);
  if (usedDefault) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return n;
}
} // namespace

bool WideToAnsi(const WChar* text, std::string& out, Unmappable unmappable) {
  out.clear();
  if (text == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int need = WideToAnsiUnits(text, nullptr, 0, unmappable);
  if (need <= 0) return false;
  out.resize(static_cast<std::size_t>(need));
  if (WideToAnsiUnits(text, out.data(), need, unmappable) != need) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(need) - 1);
  return true;
}

// `buffer` must already be terminated, and `capacity` includes the terminator. With a capacity of
// 260, 250 units take a tail of 9 but not of 10; a refused tail leaves the buffer unchanged.
bool AppendBounded(WChar* buffer, std::size_t capacity, const WChar* tail) {
  const std::size_t have = std::wcslen(buffer);
  const std::size_t add = std::wcslen(tail);
  if (have + add + 1 > capacity) return false;
  std::memcpy(buffer + have, tail, add * sizeof(WChar));
  buffer[have + add] = 0;
  return true;
}

ModuleHandle LoadLibraryFromPath(const WChar* path) {
  seams::TellLoadObserver(path);
  // A full path only (C:\... or \\server\...): anything else would be searched for.
  const bool drive = path != nullptr && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                     path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool share = path != nullptr && path[0] == L'\\' && path[1] == L'\\';
  if (!drive && !share) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The libraries it imports are looked for beside it and in the default safe folders, never
  // in the current folder or along PATH. That search takes backslashes only.
  std::wstring native(path);
  std::replace(native.begin(), native.end(), L'/', L'\\');
  return ::LoadLibraryExW(native.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

ModuleHandle LoadLibraryByName(const WChar* fileName) {
  seams::TellLoadObserver(fileName);
  // A separator or colon would make the name a path. The observer has been told of the refused
  // name all the same.
  if (fileName == nullptr || std::wcspbrk(fileName, L"\\/:") != nullptr) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The default safe folders: the application's folder, System32 and folders added with
  // AddDllDirectory; never the current folder or PATH.
  return ::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* ResolveSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeLibrary(ModuleHandle module) {
  if (module != nullptr) ::FreeLibrary(static_cast<HMODULE>(module));
}

bool ProgramFilesFolder(WChar (&folder)[kMaxPath]) {
  std::memset(folder, 0, sizeof folder);
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder))) {
    folder[0] = 0;
    return false;
  }
  return folder[0] != 0;
}

bool OwnFileVersion(ModuleHandle self, WString& version) {
  version.clear();
  wchar_t path[kMaxPath] = {};
  const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(self), path, kMaxPath);
  // A length that fills the buffer means the path was cut short.
  if (length == 0 || length >= kMaxPath) return false;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  std::basic_string<unsigned char> block(size, 0);
  if (!::GetFileVersionInfoW(path, 0, size, block.data())) return false;
  wchar_t* text = nullptr;
  UINT textLength = 0;
  if (!::VerQueryValueW(block.data(), L"\\StringFileInfo\\041104b0\\FileVersion", reinterpret_cast<void**>(&text), &textLength) ||
      text == nullptr) {
    return false;
  }
  // `text` points into `block`, so the version is copied out before the block goes.
  version.assign(text, std::wcslen(text));
  return true;
}

// Gives Winsock's own error code, 0 for success. Each successful start needs one SocketsCleanup.
int SocketsStartup() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 0), &data);
}

void SocketsCleanup() { ::WSACleanup(); }

} // namespace krv::platform

namespace krv::platform {

// Fills `out` without adding a terminator and gives the number of units written. It ends at a NUL,
// after `textBytes`, or when the next character no longer fits.
std::size_t AnsiToWideInto(const char* text, std::size_t textBytes, WChar* out, std::size_t capacity) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < textBytes && written < capacity && text[i] != 0;) {
    // One character at a time, taking as many bytes as the code page needs for it (at most
    // four, never a NUL), so nothing is read beyond the last character that fits.
    WChar units[2];
    int made = 0;
    std::size_t used = 1;
    // Grows the piece until the code page accepts it: in code page 932 the byte 82 fails alone,
    // then 82 A0 converts to one unit and `used` becomes 2.
    for (std::size_t length = 1; length <= 4 && i + length <= textBytes; ++length) {
      if (length > 1 && text[i + length - 1] == 0) break;
      made = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text + i, static_cast<int>(length), units, 2);
      if (made > 0) {
        used = length;
        break;
      }
    }
    if (made <= 0) {
      // No length worked: one replacement unit stands for one byte, and decoding resumes at the
      // next byte.
      units[0] = 0xFFFD;
      made = 1;
    }
    // A surrogate pair is written whole or not at all: with 4 of 5 units filled, the result stays
    // 4.
    if (static_cast<std::size_t>(made) > capacity - written) break;
    for (int k = 0; k < made; ++k) out[written++] = units[k];
    i += used;
  }
  return written;
}

} // namespace krv::platform

namespace krv::platform {

// The module's reference count is left alone, so the result must not go to FreeLibrary and does
// not keep the module loaded.
ModuleHandle ModuleContaining(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

} // namespace krv::platform
