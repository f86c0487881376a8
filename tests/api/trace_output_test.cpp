// Trace lines and data records through the trace-library stand-in.
#include "support/TestSystem.h"
#include "support/TraceCapture.h"
#include "trace/CLogLibraryWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace krv {
namespace {

using test::StagedPath;
using test::TraceCapture;
using test::W;

TEST(TraceOutput, LevelTags) {
  struct Case {
    int level;
    const char* tag;
  } cases[] = {{0, "!!!"}, {1, "API"}, {2, "PRT"}, {3, "CLI"}, {4, "SRV"}, {5, "SPL"},
               {6, "ZRB"}, {999, "---"}, {7, "QVD"}, {-1, "QVD"}, {1000, "QVD"}};
  for (const Case& c : cases) EXPECT_EQ(WString(TraceTagForLevel(c.level)), W(c.tag)) << c.level;
}

TEST(TraceOutput, GlobalWrapperWritesLinesAndDataRecords) {
  ASSERT_TRUE(g_LogLibrary.IsLoaded()) << "the trace stand-in should be staged in the program-files folder";
  TraceCapture capture;
  WriteTraceLog(0, KRV_W("SetEvent,%x,<%.8X> at %d in %S"), 0x1F4, 6, 120, "module.cpp");
  WriteTraceLog(1, KRV_W("-> %.9s:BiGetStatus,%.8X,%.8X"), KRV_W("     COM1"), 1, 0);
  const unsigned char bytes[] = {0x1B, 0x40, 0x0A};
  WriteTraceData(0, bytes, sizeof bytes);
  WriteTraceData(7, bytes, 0);

  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].tag, "!!!");
  EXPECT_EQ(records[0].text, "SetEvent,1f4,<00000006> at 120 in module.cpp");
  EXPECT_EQ(records[1].tag, "API");
  EXPECT_EQ(records[1].text, "->      COM1:BiGetStatus,00000001,00000000");
  // Data records always carry "API", whatever level the caller passes, and a single blank
  // separates the bytes.
  EXPECT_EQ(records[2].tag, "API");
  EXPECT_EQ(records[2].text, "3: 1B 40 0A");
  EXPECT_EQ(records[3].tag, "API");
  EXPECT_EQ(records[3].text, "0:");
}

TEST(TraceOutput, RecordsAreDroppedWhileTheLibraryIsNotReady) {
  // The stand-in refuses a second bracket on a thread that has one open: with a bracket of the
  // test's own open, TwRec_Initialize fails for the wrapper, and its records must be dropped
  // rather than written into the test's bracket.
  ASSERT_TRUE(g_LogLibrary.IsLoaded());
  TraceCapture capture;
  platform::ModuleHandle library = test::LoadLibraryAt(test::StagedProgramFiles() + "/KARVO/RelayHost/Tracewell.dll");
  ASSERT_NE(library, nullptr);
  auto initialize = reinterpret_cast<int (*)()>(platform::ResolveSymbol(library, "TwRec_Initialize"));
  auto terminate = reinterpret_cast<int (*)()>(platform::ResolveSymbol(library, "TwRec_Terminate"));
  ASSERT_TRUE(initialize != nullptr && terminate != nullptr);

  ASSERT_EQ(initialize(), 0);
  WriteTraceLog(1, KRV_W("dropped %d"), 1);
  WriteTraceData(1, "ab", 2);
  EXPECT_EQ(terminate(), 0) << "the test's own bracket was still open";
  EXPECT_TRUE(capture.Records().empty());

  WriteTraceLog(1, KRV_W("kept %d"), 2);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "kept 2");
  platform::FreeLibrary(library);
}

TEST(TraceOutput, LongLinesAreCutTo2047Characters) {
  TraceCapture capture;
  const WString text = W(std::string(5000, 'z'));
  WriteTraceLog(1, KRV_W("%s"), text.c_str());
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, std::string(2047, 'z'));
}

TEST(TraceOutput, LibraryLackingOneEntryPointWritesNothing) {
  TraceCapture capture;
  CLogLibraryWrapper wrapper(StagedPath("programfiles-nodata/KARVO/RelayHost/Tracewell.dll").c_str());
  EXPECT_FALSE(wrapper.IsLoaded());
  const TraceArg args[] = {TraceArg::From(1)};
  wrapper.Log(1, KRV_W("line %d"), args, 1);
  wrapper.LogData("ab", 2);
  EXPECT_TRUE(capture.Records().empty());
}

TEST(TraceOutput, MissingLibraryTurnsTracingOff) {
  TraceCapture capture;
  CLogLibraryWrapper wrapper(StagedPath("no-such-folder/Tracewell.dll").c_str());
  EXPECT_FALSE(wrapper.IsLoaded());
  wrapper.LogData("ab", 2);
  EXPECT_TRUE(capture.Records().empty());
}

TEST(TraceOutput, FreeingTheWrapperFreesTheLibrary) {
  // A copy of the stand-in that nothing else in this program loads, so whether it is still
  // loaded tells what the wrapper did.
  test::ScratchFolder folder;
  const std::string copy = folder.Path() + "/Tracewell.dll";
  std::filesystem::copy_file(test::StagedProgramFiles() + "/KARVO/RelayHost/Tracewell.dll", copy);
  TraceCapture capture;
  auto wrapper = std::make_unique<CLogLibraryWrapper>(W(copy).c_str());
  ASSERT_TRUE(wrapper->IsLoaded());
  EXPECT_TRUE(test::IsLoaded(copy));
  capture.AlsoFrom(copy);
  wrapper->LogData("a", 1);
  wrapper.reset();
  EXPECT_FALSE(test::IsLoaded(copy)) << "the wrapper's destructor frees the library it loaded";
  EXPECT_EQ(capture.Records().size(), 1u);
}

TEST(TraceOutput, RecordsFromManyThreadsStayWhole) {
  TraceCapture capture;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const WString filler = W(std::string(300, static_cast<char>('a' + t)));
      for (int i = 0; i < kLines; ++i) WriteTraceLog(1, KRV_W("%d:%d:%s"), t, i, filler.c_str());
    });
  }
  for (auto& thread : threads) thread.join();

  const auto records = capture.Records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& record : records) {
    const int t = std::stoi(record.text);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Each thread's lines arrive whole and in its own order.
    EXPECT_EQ(record.text, std::to_string(t) + ":" + std::to_string(next[t]) + ":" + std::string(300, static_cast<char>('a' + t)));
    ++next[t];
  }
}

TEST(TraceOutput, CapturesComeAndGoWhileOtherThreadsWrite) {
  // Threads of the library write records at any time, also while a test points the trace
  // elsewhere: a capture must not touch what they read (the thread sanitizer reports a change
  // of the environment here), and gives the trace back to the one before it when it ends.
  TraceCapture outer;
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    while (!stop.load()) WriteTraceLog(1, KRV_W("beside"));
  });
  for (int i = 0; i < 50; ++i) {
    TraceCapture inner;
    WriteTraceLog(1, KRV_W("inner %d"), i);
    const auto lines = inner.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "inner " + std::to_string(i)), lines.end()) << i;
  }
  WriteTraceLog(1, KRV_W("outer"));
  stop = true;
  writer.join();
  const auto lines = outer.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "outer"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "inner 0"), lines.end());
}

} // namespace
} // namespace krv
