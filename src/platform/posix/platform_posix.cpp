// Linux side of the platform layer.
#include "platform/platform.h"
#include "platform/platform_seams.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef KRV_FILE_VERSION
// Used when the build defines no version of its own; OwnFileVersion() hands this text out as it
// stands, commas included.
#define KRV_FILE_VERSION "0,0,0,0"
#endif

namespace krv::platform {

// ---- Time ----------------------------------------------------------------------------------

std::uint32_t TickCount() {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // The narrowing keeps the low 32 bits, so the count wraps about every 49.7 days, and adding the
  // offset wraps the same way. Elapsed time must be taken by unsigned subtraction: from 0xFFFFFFF0
  // to 0x00000010 gives 0x20, 32 ms.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now)) + seams::TickCountOffset();
}

void SleepMs(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- Errors --------------------------------------------------------------------------------

namespace {
// One slot per thread, 0 at first. Successful calls here do not clear it, so it tells something
// just after a call that reported failure.
thread_local std::uint32_t t_lastError = 0;
}

std::uint32_t LastError() { return t_lastError; }
void SetLastError(std::uint32_t error) { t_lastError = error; }

// ---- Threads and synchronisation -----------------------------------------------------------

std::uint32_t CurrentThreadId() {
  // The kernel's id of the thread, asked for once per thread and then kept, so later calls make no
  // system call.
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

struct CriticalSection::Impl {
  // Recursive, so the owning thread may Enter or TryEnter again without blocking itself; each
  // successful entry needs its own Leave from that same thread.
  std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { impl_->mutex.lock(); }
bool CriticalSection::TryEnter() { return impl_->mutex.try_lock(); }
void CriticalSection::Leave() { impl_->mutex.unlock(); }

struct Event::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset = false;
  bool signalled = false;
  // Pulses: each one moves the generation on; threads that were waiting before it may pass.
  std::uint64_t pulseGeneration = 0;
  unsigned pulsePasses = 0; // threads a pulse of an auto-reset event may still let through
  // Threads blocked inside Wait, counted under the mutex. Pulse reads it to learn whom it may
  // release; a thread that passes at once or merely polls is not counted.
  unsigned waiters = 0;
};

Event::Event() : impl_(std::make_unique<Impl>()) {}
Event::~Event() = default;

std::unique_ptr<Event> Event::Create(bool manualReset, bool initiallySignalled) {
  std::unique_ptr<Event> event(new (std::nothrow) Event());
  if (!event) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  event->impl_->manualReset = manualReset;
  event->impl_->signalled = initiallySignalled;
  return event;
}

bool Event::Set() {
  {
    std::lock_guard lock(impl_->mutex);
    // The signal is a flag, not a count: two Sets before a Wait on an auto-reset event let one
    // thread through.
    impl_->signalled = true;
  }
  // Wakes all waiters even for an auto-reset event: the first to get the lock clears the flag in
  // its predicate, and the rest find it clear and go back to sleep.
  impl_->changed.notify_all();
  return true;
}

bool Event::Reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->signalled = false;
  return true;
}

bool Event::Pulse() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->signalled = false;
    // A pulse with nobody waiting leaves no trace apart from the cleared signal; a thread that
    // comes later does not pass on it.
    if (impl_->waiters == 0) return true;
    ++impl_->pulseGeneration;
    // With three threads waiting on a manual-reset event at generation 4, the generation becomes 5
    // and three passes are given. A thread that enters Wait afterwards starts at 5, sees no change
    // and takes none of them.
    impl_->pulsePasses = impl_->manualReset ? impl_->waiters : 1;
  }
  impl_->changed.notify_all();
  return true;
}

WaitResult Event::Wait(std::uint32_t milliseconds) {
  Impl& e = *impl_;
  std::unique_lock lock(e.mutex);
  // Read under the lock before any waiting, so that a pulse sent from here on is told apart from
  // one that came earlier.
  const std::uint64_t startGeneration = e.pulseGeneration;
  // This test has side effects: a true result has already used up the auto-reset signal or one
  // pulse pass. It must run with the mutex held, and a thread that gets true must return
  // Signalled, or the wake-up is lost.
  auto passes = [&] {
    if (e.signalled) {
      if (!e.manualReset) e.signalled = false;
      return true;
    }
    if (e.pulseGeneration != startGeneration && e.pulsePasses > 0) {
      --e.pulsePasses;
      return true;
    }
    return false;
  };
  // Takes a signal already present before any blocking. The generation cannot have changed yet, so
  // a pulse plays no part here.
  if (passes()) return WaitResult::Signalled;
  if (milliseconds == 0) return WaitResult::TimedOut;
  ++e.waiters;
  bool passed;
  if (milliseconds == kInfinite) {
    e.changed.wait(lock, passes);
    passed = true;
  } else {
    // The predicate absorbs spurious wake-ups and is tested once more when time runs out, so a
    // signal that arrives right at the deadline still counts.
    passed = e.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), passes);
  }
  --e.waiters;
  return passed ? WaitResult::Signalled : WaitResult::TimedOut;
}

// No messages are handled on this side; the timeout and results are those of Wait.
WaitResult Event::WaitTakingSentMessages(std::uint32_t milliseconds) { return Wait(milliseconds); }

// The address of the private state, usable as an identity while the Event lives. It is not a file
// descriptor and cannot be given to poll or select.
std::uintptr_t Event::NativeHandle() const { return reinterpret_cast<std::uintptr_t>(impl_.get()); }

namespace {
// What a started thread and its Thread object share: the end of the routine is announced here
// so that a join can be bounded.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable ended; // also tells of the start
  bool started = false;
  bool done = false;
  // Atomic because Thread::Id() reads it without taking the mutex.
  std::atomic<std::uint32_t> id{0};
};
} // namespace

struct Thread::Impl {
  std::thread thread;
  // Shared with the running thread, which still locks and notifies through it after a detached
  // Thread object is gone.
  std::shared_ptr<ThreadState> state;
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() {
  // Destroying a joinable std::thread ends the process, so a thread nobody joined is let go and
  // its routine runs on.
  if (impl_->thread.joinable()) impl_->thread.detach();
}

std::unique_ptr<Thread> Thread::Start(Routine routine, void* argument, int* error) {
  // Tested before anything is created, so a refusal set by a test leaves nothing to undo.
  if (const int refused = seams::ThreadStartRefusal(); refused != 0) {
    if (error) *error = refused;
    return nullptr;
  }
  std::unique_ptr<Thread> self(new (std::nothrow) Thread());
  if (!self) {
    if (error) *error = ENOMEM;
    return nullptr;
  }
  auto state = std::make_shared<ThreadState>();
  self->impl_->state = state;
  try {
    // Captures by value, since the thread may outlive both this call and the Thread object. What
    // `argument` points to is not copied and must stay valid for as long as the routine uses it.
    self->impl_->thread = std::thread([routine, argument, state] {
      // Stored before `started` is announced, so Id() already has its value when Start returns.
      state->id.store(CurrentThreadId());
      {
        std::lock_guard lock(state->mutex);
        state->started = true;
      }
      state->ended.notify_all();
      // An exception leaving the routine would end the process, as with any std::thread; `done` is
      // set after a normal return.
      routine(argument);
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
      }
      state->ended.notify_all();
    });
  } catch (const std::system_error& failure) {
    // std::thread throws when the system cannot create a thread; the code is an errno value such
    // as EAGAIN.
    if (error) *error = failure.code().value();
    return nullptr;
  }
  {
    std::unique_lock lock(state->mutex);
    state->ended.wait(lock, [&] { return state->started; });
  }
  if (error) *error = 0;
  return self;
}

WaitResult Thread::Join(std::uint32_t milliseconds) {
  // Fails after an earlier successful Join or a Detach, as there is nothing left to join.
  if (!impl_->thread.joinable()) return WaitResult::Failed;
  // A thread waiting for its own end would wait forever.
  if (impl_->thread.get_id() == std::this_thread::get_id()) return WaitResult::Failed;
  ThreadState& state = *impl_->state;
  {
    std::unique_lock lock(state.mutex);
    auto done = [&] { return state.done; };
    if (milliseconds == kInfinite) {
      state.ended.wait(lock, done);
    } else if (!state.ended.wait_for(lock, std::chrono::milliseconds(milliseconds), done)) {
      // The thread stays joinable after a timeout, so the caller may call Join again.
      return WaitResult::TimedOut;
    }
  }
  // `done` is set shortly before the thread really ends. This waits for the rest, including
  // destructors of its thread-local objects, and the timeout does not cover it.
  impl_->thread.join();
  return WaitResult::Signalled;
}

void Thread::Detach() {
  if (impl_->thread.joinable()) impl_->thread.detach();
}

std::uint32_t Thread::Id() const { return impl_->state ? impl_->state->id.load() : 0; }

// ---- Text ----------------------------------------------------------------------------------

std::size_t WideLength(const WChar* text) {
  // Counts UTF-16 units, not characters, and needs a terminated, non-null text; callers taking a
  // pointer that may be null test it first.
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

namespace {
// Decodes the UTF-8 sequence at text[0..size): the number of bytes it takes, or 0 when it is
// not a valid, shortest-form sequence of a scalar value.
std::size_t DecodeUtf8(const char* text, std::size_t size, std::uint32_t& cp) {
  // Reads the first byte unchecked, so `size` must be at least 1.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t extra;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    cp = lead & 0x1Fu;
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    cp = lead & 0x0Fu;
    extra = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    cp = lead & 0x07u;
    extra = 3;
  } else {
    // Continuation bytes cannot lead, 0xC0 and 0xC1 would begin overlong forms, and 0xF5 upwards
    // would exceed 0x10FFFF.
    return 0;
  }
  if (size <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto trail = static_cast<unsigned char>(text[k]);
    if ((trail & 0xC0u) != 0x80u) return 0;
    // Each trail byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (trail & 0x3Fu);
  }
  const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  // Catches what the lead byte alone cannot: E0 80 80 is an overlong 0, and ED A0 80 decodes to
  // the surrogate 0xD800.
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

// Appends a scalar value as one or two UTF-16 units; false when they do not fit.
bool PutUtf16(std::uint32_t cp, WChar* out, std::size_t& written, std::size_t capacity) {
  if (cp >= 0x10000) {
    if (written + 2 > capacity) return false;
    // For 0x1F600 this leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
    // 0x200, give 0xDE00. Room for both was checked first, so half a pair is not written.
    cp -= 0x10000;
    out[written++] = static_cast<WChar>(0xD800 + (cp >> 10));
    out[written++] = static_cast<WChar>(0xDC00 + (cp & 0x3FF));
    return true;
  }
  if (written + 1 > capacity) return false;
  out[written++] = static_cast<WChar>(cp);
  return true;
}
} // namespace

bool Utf8ToUtf16(std::string_view text, WString& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t used = DecodeUtf8(text.data() + i, text.size() - i, cp);
    if (used == 0) {
      // All or nothing: one bad sequence empties the output, unlike AnsiToWideInto, which
      // substitutes and goes on.
      out.clear();
      return false;
    }
    WChar units[2];
    std::size_t n = 0;
    PutUtf16(cp, units, n, 2);
    out.append(units, n);
    i += used;
  }
  return true;
}

namespace {
// UTF-16 to UTF-8. A lone surrogate fails the conversion, or with `replace` becomes U+FFFD (as
// Windows' UTF-8 conversion without WC_ERR_INVALID_CHARS makes it).
bool EncodeUtf8(WStringView text, std::string& out, bool replace) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(text[i]);
    const std::uint32_t next = i + 1 < text.size() ? static_cast<std::uint16_t>(text[i + 1]) : 0;
    if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (!replace) {
        out.clear();
        return false;
      }
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}
} // namespace

bool Utf16ToUtf8(WStringView text, std::string& out) { return EncodeUtf8(text, out, false); }

bool AnsiToWide(const char* text, WString& out) {
  out.clear();
  if (text == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // "ANSI" text is taken as UTF-8 on this side, so bytes in some other code page generally fail
  // here.
  if (!Utf8ToUtf16(text, out)) {
    SetLastError(kErrorNoUnicodeTranslation);
    return false;
  }
  return true;
}

bool WideToAnsi(const WChar* text, std::string& out, Unmappable unmappable) {
  out.clear();
  if (text == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (!EncodeUtf8(WStringView(text, WideLength(text)), out, unmappable == Unmappable::UseDefaultCharacter)) {
    SetLastError(kErrorNoUnicodeTranslation);
    return false;
  }
  return true;
}

bool AppendBounded(WChar* buffer, std::size_t capacity, const WChar* tail) {
  const std::size_t have = WideLength(buffer);
  const std::size_t add = WideLength(tail);
  // Capacity counts units with the terminator: with 6 in a buffer of 10, a tail of 3 fits and one
  // of 4 is refused, leaving the buffer unchanged. The buffer must already be terminated.
  if (have + add + 1 > capacity) return false;
  std::memcpy(buffer + have, tail, add * sizeof(WChar));
  buffer[have + add] = 0;
  return true;
}

// ---- Dynamic libraries ---------------------------------------------------------------------

namespace {
// Library paths are written in the Windows form; here a backslash separates folders.
bool ToLoaderPath(const WChar* path, std::string& out) {
  if (path == nullptr || !Utf16ToUtf8(WStringView(path, WideLength(path)), out)) return false;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return !out.empty();
}

ModuleHandle Open(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail the load here instead of at their first call;
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) SetLastError(kErrorModNotFound);
  return module;
}
} // namespace

ModuleHandle LoadLibraryFromPath(const WChar* path) {
  // Told before the path is checked, so the observer also hears of loads that are then refused.
  seams::TellLoadObserver(path);
  std::string file;
  // Only an absolute path goes on: "C:\lib\a.so" becomes "C:/lib/a.so" and is refused.
  // ToLoaderPath has already rejected an empty result, which front() relies on.
  if (!ToLoaderPath(path, file) || file.front() != '/') {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  return Open(file);
}

ModuleHandle LoadLibraryByName(const WChar* fileName) {
  seams::TellLoadObserver(fileName);
  std::string file;
  // A bare file name only: anything with a folder in it would bypass the loader's search.
  if (!ToLoaderPath(fileName, file) || file.find('/') != std::string::npos) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  // The folder of the module that holds this code comes first, as the module's own run path
  // ($ORIGIN) puts it first; it is searched here explicitly because a dlopen made through an
  // interposed dlopen (sanitizer runtimes) no longer sees the caller's run path. Then the
  // loader's ordinary search, which never includes the current folder.
  Dl_info self{};
  if (::dladdr(reinterpret_cast<const void*>(&LoadLibraryByName), &self) != 0 && self.dli_fname != nullptr) {
    std::string own = self.dli_fname;
    const std::size_t slash = own.rfind('/');
    if (slash != std::string::npos) {
      own.resize(slash + 1);
      own += file;
      // Existence decides, not loadability: if the file is there but fails to load, the ordinary
      // search is not tried.
      if (::access(own.c_str(), F_OK) == 0) return Open(own);
    }
  }
  return Open(file);
}

void* ResolveSymbol(ModuleHandle module, const char* name) {
  // Returns without touching LastError(), so an older error may still stand there.
  if (module == nullptr) return nullptr;
  void* symbol = ::dlsym(module, name);
  if (symbol == nullptr) SetLastError(kErrorProcNotFound);
  return symbol;
}

void FreeLibrary(ModuleHandle module) {
  if (module != nullptr) ::dlclose(module);
}

// ---- Folders, version, sockets -------------------------------------------------------------

bool ProgramFilesFolder(WChar (&folder)[kMaxPath]) {
  folder[0] = 0;
  const char* configured = std::getenv("ProgramFiles");
  if (configured == nullptr) configured = kDefaultProgramFiles;
  WString wide;
  // A variable that is set but empty fails instead of falling back to the default. The + 1 is the
  // terminator, and on failure `folder` stays an empty string.
  if (!Utf8ToUtf16(configured, wide) || wide.empty() || wide.size() + 1 > kMaxPath) return false;
  std::memcpy(folder, wide.c_str(), (wide.size() + 1) * sizeof(WChar));
  return true;
}

bool OwnFileVersion(ModuleHandle /*self*/, WString& version) {
  return Utf8ToUtf16(KRV_FILE_VERSION, version);
}

// POSIX sockets need no start-up call, so there is nothing to do or to release.
int SocketsStartup() { return 0; }
void SocketsCleanup() {}


std::size_t AnsiToWideInto(const char* text, std::size_t textBytes, WChar* out, std::size_t capacity) {
  // The result is a count of units without a terminator; a caller that needs one must add it.
  std::size_t written = 0;
  for (std::size_t i = 0; i < textBytes && written < capacity && text[i] != 0;) {
    // A four-byte character takes two units: without room for both, its other bytes are not
    // read. The decoder stops at the first byte that does not continue a sequence, a NUL too.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0 && lead <= 0xF4 && capacity - written < 2) break;
    std::uint32_t cp = 0xFFFD;
    std::size_t used = DecodeUtf8(text + i, textBytes - i, cp);
    if (used == 0) {
      // Set again because a failed decode may have left a partial value. Moving on by one byte
      // finds the next character: E2 82 41 gives 0xFFFD, 0xFFFD, 'A'.
      cp = 0xFFFD;
      used = 1;
    }
    if (!PutUtf16(cp, out, written, capacity)) break;
    i += used;
  }
  return written;
}


ModuleHandle ModuleContaining(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0) return nullptr;
  // The load address of the module, not a handle from dlopen, so it must not go to ResolveSymbol
  // or FreeLibrary.
  return info.dli_fbase;
}

} // namespace krv::platform
