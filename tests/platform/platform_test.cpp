// The platform layer keeps the Windows semantics the library is written against.
#include "platform/platform.h"
#include "support/CodePageSample.h"
#include "support/TestSystem.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace krv::platform {
namespace {

using test::W;

// Entries are counted for the owner: Enter and its own TryEnter make two, so one Leave still keeps
// others out and the second lets them in. The probes run on threads of their own, because a
// TryEnter from this thread would succeed as another entry of the owner.
TEST(CriticalSection, IsRecursiveAndTryEnterNeverWaits) {
  CriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter()) << "the owner enters again";
  // Starts as true, so that the false expected below can only come from the other thread's
  // refusal.
  std::atomic<bool> otherGotIn{true};
  std::thread([&] { otherGotIn = section.TryEnter(); }).join();
  EXPECT_FALSE(otherGotIn) << "another thread is refused at once";
  section.Leave();
  // A probe that gets in leaves again, or the section would stay owned by a thread that has ended.
  std::thread([&] { otherGotIn = section.TryEnter(); if (otherGotIn) section.Leave(); }).join();
  EXPECT_FALSE(otherGotIn) << "still held once";
  section.Leave();
  std::thread([&] { otherGotIn = section.TryEnter(); if (otherGotIn) section.Leave(); }).join();
  EXPECT_TRUE(otherGotIn);
}

TEST(Event, AutoResetLetsOneWaitThroughPerSet) {
  // The first argument chooses manual reset, the second the state the event starts in: here
  // auto-reset and already set.
  auto event = Event::Create(false, true);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Wait(0), WaitResult::Signalled);
  EXPECT_EQ(event->Wait(0), WaitResult::TimedOut) << "cleared by the wait that passed";
  event->Set();
  event->Set();
  EXPECT_EQ(event->Wait(0), WaitResult::Signalled);
  // Sets do not add up: the event is either set or clear, so the one wait before this took both.
  // Waiting 10 ms instead of 0 also catches a second signal that comes a little late.
  EXPECT_EQ(event->Wait(10), WaitResult::TimedOut) << "two sets before a wait count once";
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  auto event = Event::Create(true, false);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Wait(0), WaitResult::TimedOut);
  event->Set();
  EXPECT_EQ(event->Wait(0), WaitResult::Signalled);
  // A wait that passes does not use up the signal here; Reset alone clears it.
  EXPECT_EQ(event->Wait(0), WaitResult::Signalled);
  event->Reset();
  EXPECT_EQ(event->Wait(0), WaitResult::TimedOut);
}

TEST(Event, SetWakesAThreadThatWaitsForEver) {
  auto event = Event::Create(false, false);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = event->Wait(kInfinite) == WaitResult::Signalled; });
  // Gives the waiter time to block, though the result does not hang on it: a Set that comes first
  // stays until the wait takes it. A lost wake-up would show as a hang in join, since the wait has
  // no time limit.
  SleepMs(20);
  event->Set();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(Event, PulseReleasesOnlyThreadsAlreadyWaiting) {
  for (const bool manual : {false, true}) {
    auto event = Event::Create(manual, false);
    EXPECT_TRUE(event->Pulse());
    EXPECT_EQ(event->Wait(0), WaitResult::TimedOut) << "a pulse with nobody waiting is lost (manual=" << manual << ")";

    constexpr int kWaiters = 3;
    std::atomic<int> released{0};
    // Counted just before each thread calls Wait, so reaching kWaiters says that the threads are
    // about to wait, not that they do. The longer sleep after the loop covers that gap, since a
    // pulse skips a thread that has not yet blocked.
    std::atomic<int> waiting{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&] {
        ++waiting;
        // The limit lets the test end in the auto-reset case, where one thread is released and the
        // other two must time out before join returns. It has to stay well above the 200 ms slept
        // before the pulse.
        if (event->Wait(2000) == WaitResult::Signalled) ++released;
      });
    }
    while (waiting < kWaiters) SleepMs(1);
    SleepMs(200); // let them reach the wait
    event->Pulse();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, manual ? kWaiters : 1) << "manual=" << manual;
    EXPECT_EQ(event->Wait(0), WaitResult::TimedOut) << "a pulse leaves the event clear";
  }
}

// Reads the duration through the pointer once the thread runs, so the variable must live at least
// until then.
unsigned SleepThenReturn(void* argument) {
  SleepMs(*static_cast<std::uint32_t*>(argument));
  return 7;
}

TEST(Thread, JoinIsBoundedAndDetachLetsItRunOn) {
  std::uint32_t sleepFor = 300;
  // Starts at a value other than 0, so that the 0 checked below is known to have been written by
  // Start.
  int error = -1;
  auto thread = Thread::Start(SleepThenReturn, &sleepFor, &error);
  ASSERT_TRUE(thread);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(thread->Join(10), WaitResult::TimedOut);
  // A join that timed out leaves the thread joinable, so it can be tried again. The limit is far
  // above the 300 ms slept and is used up only if the thread hangs.
  EXPECT_EQ(thread->Join(5000), WaitResult::Signalled);
  EXPECT_EQ(thread->Join(0), WaitResult::Failed) << "already reaped";

  // Static because nobody joins the detached thread: it may read its argument late, when a local
  // variable of this test could be gone.
  static std::uint32_t shortSleep = 10;
  auto detached = Thread::Start(SleepThenReturn, &shortSleep, nullptr);
  ASSERT_TRUE(detached);
  detached->Detach();
  detached.reset();
  // Lets the 10 ms thread run to its end after its Thread object has been destroyed, so that a
  // fault caused by that shows within this test.
  SleepMs(50);
}

// The count moves in steps, of 1 ms on Linux and of about 15.6 ms on Windows, so a reading may
// lag the time by up to one step.
#ifdef _WIN32
constexpr std::uint32_t kTickStep = 16;
#else
// Added to a measured time before it is compared: on Linux a 30 ms sleep read as 29 passes, as 29
// + 1 reaches 30. On Windows a reading of 15 passes, as 15 + 16 is 31.
constexpr std::uint32_t kTickStep = 1;
#endif

TEST(TickCount, MovesWithSleepAndByTheOffsetTestsSet) {
  SetTickCountOffset(0);
  const std::uint32_t start = TickCount();
  SleepMs(30);
  EXPECT_GE(TicksSince(start) + kTickStep, 30u);
  // The offset moves the count, here to just before its wrap; time measured across the wrap is
  // still the time that passed.
  const std::uint32_t system = TickCount();
  // With a system count of 1000 the offset is 0xFFFFFC08 and the moved count 0xFFFFFFF0, 16 ms
  // before the wrap. After 30 ms it reads 0x0000000E, and the unsigned difference of the two
  // readings is still 30.
  const std::uint32_t offset = 0xFFFFFFF0u - system;
  SetTickCountOffset(offset);
  const std::uint32_t moved = TickCount();
  SleepMs(30);
  const std::uint32_t later = TickCount();
  // The offset outlasts the test, so it is taken back as soon as the last reading is made.
  SetTickCountOffset(0);
  // What remains is the time between the two readings, a few milliseconds at most as a rule. Had
  // the offset not been added, the subtraction would leave a different and, for nearly every
  // count, far larger number.
  EXPECT_LT(static_cast<std::uint32_t>(moved - offset - system), 1000u) << "the system's count plus the offset";
  EXPECT_GE(static_cast<std::uint32_t>(later - moved) + kTickStep, 30u);
}

TEST(Text, AnsiIsUtf8AndBadInputIsRefused) {
  WString wide;
  EXPECT_TRUE(AnsiToWide("USB002", wide));
  EXPECT_EQ(wide, W("USB002"));
  EXPECT_TRUE(AnsiToWide("\xE6\x97\xA5\xF0\x9F\x98\x80", wide));
  // Wide text is UTF-16: the three bytes give one unit, 0x65E5, and the four bytes a surrogate
  // pair, 0xD83D 0xDE00.
  EXPECT_EQ(wide, (WString{0x65E5, 0xD83D, 0xDE00}));
  EXPECT_FALSE(AnsiToWide(nullptr, wide));
  EXPECT_FALSE(AnsiToWide("bad \xC3", wide)) << "a sequence cut at the end";
  // Decoded loosely these two bytes would give 0x2F, a slash, which has a one-byte form; a decoder
  // that took them would let a slash past a check made on the bytes.
  EXPECT_FALSE(AnsiToWide("\xC0\xAF", wide)) << "an overlong form";
  EXPECT_FALSE(AnsiToWide("\xED\xA0\x80", wide)) << "an encoded surrogate";
  // The last successful call left three units here, so an empty string shows that a refused
  // conversion clears its output.
  EXPECT_TRUE(wide.empty());

  std::string narrow;
  EXPECT_TRUE(WideToAnsi(W("COM1").c_str(), narrow));
  EXPECT_EQ(narrow, "COM1");
  const WChar lone[] = {0xD800, 'x', 0};
  EXPECT_FALSE(WideToAnsi(lone, narrow)) << "a lone surrogate";
}

TEST(Text, CharactersTheCodePageLacksAreRefusedOrShownAsItsDefault) {
  // Never as a look-alike: refused, or the code page's default character in their place.
  for (const test::CodePageCharacter& c : test::CodePageSample()) {
    SCOPED_TRACE(static_cast<unsigned>(c.unit));
    const WChar alone[] = {c.unit, 0};
    std::string narrow;
    // Without the third argument the conversion is strict: it succeeds just for characters the
    // code page holds and leaves the output empty for the others.
    EXPECT_EQ(WideToAnsi(alone, narrow), c.held);
    EXPECT_EQ(narrow, c.held ? c.ansi : "");
    EXPECT_TRUE(WideToAnsi(alone, narrow, Unmappable::UseDefaultCharacter));
    // For a character that is held, ansi is its own bytes; for one that is not, it is the code
    // page's default character. Both calls must therefore agree whenever held is true.
    EXPECT_EQ(narrow, c.ansi);
  }
  const test::CodePageLine line = test::CodePageSampleLine();
  std::string narrow;
  EXPECT_TRUE(WideToAnsi(line.wide.c_str(), narrow, Unmappable::UseDefaultCharacter));
  EXPECT_EQ(narrow, line.ansi) << "each in its place, the rest unchanged";
}

TEST(Text, AnsiToWideIntoStaysInsideItsBuffer) {
  // The last unit is a guard: the first call is told of three units, so 0x7777 must survive. The
  // return value counts the units written, and no terminator is added after them.
  WChar out[4] = {0, 0, 0, 0x7777};
  EXPECT_EQ(AnsiToWideInto("abcdef", 6, out, 3), 3u);
  EXPECT_EQ(out[3], 0x7777);
  // One bad byte becomes one U+FFFD and the text after it is still converted, so three bytes give
  // three units.
  EXPECT_EQ(AnsiToWideInto("x\xFFy", 3, out, 4), 3u);
  EXPECT_EQ(out[1], 0xFFFD) << "a byte that does not convert";
  // A character of two units never lands half in the buffer.
  EXPECT_EQ(AnsiToWideInto("a\xF0\x9F\x98\x80", 5, out, 2), 1u);
}

TEST(Paths, AppendIsBounded) {
  WChar buffer[8] = {'a', 'b', 0};
  // Exactly full: two characters, five more and the terminator make eight units. The capacity
  // counts the whole buffer, not the room left in it.
  EXPECT_TRUE(AppendBounded(buffer, 8, KRV_W("cdefg")));
  EXPECT_EQ(WString(buffer), W("abcdefg"));
  EXPECT_FALSE(AppendBounded(buffer, 8, KRV_W("h"))) << "no room for the terminator";
  EXPECT_EQ(WString(buffer), W("abcdefg")) << "left as it was";
}

TEST(Paths, ProgramFilesFolderIsTheOneTheSystemNames) {
  // The ProgramFiles variable on Linux; on Windows the shell's folder look-up, which answers
  // from the registry.
  test::ScratchFolder scratch;
  WChar folder[kMaxPath];
  {
    test::ScopedProgramFiles programFiles(scratch.Path());
    ASSERT_TRUE(ProgramFilesFolder(folder));
    // The two look-ups in this test expect different folders, so an answer remembered from the
    // first would fail the second.
    EXPECT_EQ(WString(folder), test::LibraryPath(scratch.Path()));
  }
  ASSERT_TRUE(ProgramFilesFolder(folder));
  EXPECT_EQ(WString(folder), test::LibraryPath(test::StagedProgramFiles())) << "where the stand-ins are staged";
}

#ifndef _WIN32
// Linux only: the variable's empty, too long and unset values have no Windows counterpart.
TEST(Paths, ProgramFilesFolderOfTheEnvironment) {
  WChar folder[kMaxPath];
  {
    test::ScopedEnv programFiles("ProgramFiles", "");
    EXPECT_FALSE(ProgramFilesFolder(folder)) << "an empty folder is no folder";
  }
  {
    // kMaxPath characters need kMaxPath + 1 units with the terminator, one more than the folder
    // buffer has.
    test::ScopedEnv programFiles("ProgramFiles", std::string(kMaxPath, 'p'));
    EXPECT_FALSE(ProgramFilesFolder(folder)) << "too long to hold with its terminator";
  }
  test::ScopedEnv programFiles("ProgramFiles", "");
  test::UnsetEnv("ProgramFiles");
  // Unset is not the same as empty: an unset variable falls back to kDefaultProgramFiles, an empty
  // one is refused.
  EXPECT_TRUE(ProgramFilesFolder(folder));
  EXPECT_EQ(WString(folder), W(kDefaultProgramFiles));
}
#endif

TEST(Libraries, LoadResolveAndRefusePathsThatAreNotWhatTheyClaim) {
  const WString trace = test::StagedPath("programfiles/KARVO/RelayHost/Tracewell.dll");
  ModuleHandle module = LoadLibraryFromPath(trace.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(ResolveSymbol(module, "TwRec_Log"), nullptr);
  EXPECT_EQ(ResolveSymbol(module, "NoSuchEntry"), nullptr);
  // Read straight after the failed look-up, before another call can replace the error.
  EXPECT_EQ(LastError(), kErrorProcNotFound);
  FreeLibrary(module);

  // Backslashes are folder separators; a relative path is refused rather than searched for.
  WString backslashed = trace;
  for (auto& c : backslashed) if (c == '/') c = '\\';
#ifndef _WIN32
  backslashed[0] = '/'; // the root of a Linux path
#endif
  module = LoadLibraryFromPath(backslashed.c_str());
  EXPECT_NE(module, nullptr);
  FreeLibrary(module);
  // The same file by a relative path: it must fail even if the current folder happens to make the
  // path valid, so that what gets loaded never depends on where the process runs.
  EXPECT_EQ(LoadLibraryFromPath(KRV_W("KARVO\\RelayHost\\Tracewell.dll")), nullptr);
  EXPECT_EQ(LastError(), kErrorModNotFound);
  // Loading by name takes a bare file name only.
  EXPECT_EQ(LoadLibraryByName(KRV_W("../lib/KRTApiData.dll")), nullptr);
  EXPECT_EQ(LoadLibraryByName(KRV_W("NoSuchLibrary.dll")), nullptr);
}

#ifdef _WIN32
// Windows only: there the loader searches for what a library imports; on Linux the library's
// own run path says where.
TEST(Libraries, WhatALoadedLibraryImportsIsFoundBesideItAndNowhereElse) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(test::FilePath(test::SharedLibraryPath("krv_beside_importer"))).parent_path() / "beside";
  const fs::path importer = built / "libkrv_beside_importer.dll";
  const fs::path imported = built / "libkrv_beside_imported.dll";
  // One folder holds the importer without its import; the other two hold the import where a plain
  // search would look, the current folder and PATH. If the loader used either, the third case
  // would load.
  test::ScratchFolder alone, current, onPath;
  fs::copy_file(importer, test::FilePath(alone.Path()) / importer.filename());
  fs::copy_file(imported, test::FilePath(current.Path()) / imported.filename());
  fs::copy_file(imported, test::FilePath(onPath.Path()) / imported.filename());
  wchar_t saved[kMaxPath] = {};
  ASSERT_NE(::GetCurrentDirectoryW(kMaxPath, saved), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(test::FilePath(current.Path()).c_str()));
  test::ScopedEnv path("PATH", onPath.Path() + ";" + test::GetEnv("PATH"));

  struct Case {
    const char* what;
    std::string path; // UTF-8
    bool loads;
  } cases[] = {
      // The form the platform layer takes too: forward slashes after the drive.
      {"beside it, the path given with slashes", test::Utf8Path(importer.generic_wstring()), true},
      {"beside it, the path given with backslashes", test::Utf8Path(importer), true},
      {"only in the current folder and along PATH", test::Utf8Path(test::FilePath(alone.Path()) / importer.filename()), false},
  };
  for (const Case& c : cases) {
    // Windows satisfies an import from a library of that name already in the process, without
    // searching. Each case is valid only if the one before it has unloaded both, which is why a
    // loaded module is freed at the end of the loop.
    ASSERT_EQ(::GetModuleHandleW(imported.filename().c_str()), nullptr) << c.what << ": loaded before";
    const ModuleHandle module = LoadLibraryFromPath(W(c.path).c_str());
    EXPECT_EQ(module != nullptr, c.loads) << c.what;
    if (module == nullptr) continue;
    const auto value = reinterpret_cast<int (*)()>(ResolveSymbol(module, "ImportedValue"));
    ASSERT_NE(value, nullptr) << c.what;
    // BesideValue gives 42 and the importer adds 1, so 43 shows that the call went through to the
    // imported library.
    EXPECT_EQ(value(), 43) << c.what;
    FreeLibrary(module);
  }
  ::SetCurrentDirectoryW(saved);
}
#endif

TEST(Version, TheLibrarysFileVersionIsFourNumbersBetweenCommas) {
  // As the open's trace line shows it (with points for the commas) on both targets.
  ModuleHandle library = test::LoadLibraryAt(test::LibraryUnderTestPath());
  ASSERT_NE(library, nullptr);
  WString version;
  EXPECT_TRUE(OwnFileVersion(library, version));
  // The version has been copied into the string by now, so the library can go before the text is
  // checked.
  FreeLibrary(library);
  std::size_t commas = 0;
  for (const WChar c : version) {
    if (c == ',') {
      ++commas;
    } else {
      // Spaces and letters fail too: "1,2,3,4" passes, "1, 2, 3, 4" does not.
      EXPECT_TRUE(c >= '0' && c <= '9') << "unexpected unit " << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(commas, 3u);
}

} // namespace
} // namespace krv::platform
