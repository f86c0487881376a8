// Loading and unloading the shared library the way an application does: its start loads the
// three outside libraries when they are there, its stop and unload free them again, and
// neither fails when they are missing.
//
// This program links none of the library's process-wide objects itself, so every outside
// library found loaded below was loaded by the shared library under test. (The one test that
// runs the start's two loaders in this program frees what they load before it ends.)
#include "device/CPortHandlerInterface.h"
#include "support/TestSystem.h"
#include "trace/CLogLibraryWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using krv::test::FilePath;
using krv::test::IsLoaded;
using krv::test::LoadLibraryAt;

std::string PortManagerPath() { return krv::test::StagedProgramFiles() + "/KARVO/Storefront Kit/DeviceConsole/KRTPrtMgr.dll"; }
std::string TracePath() { return krv::test::StagedProgramFiles() + "/KARVO/RelayHost/Tracewell.dll"; }

TEST(ModuleLifecycle, LoadFindsTheOutsideLibrariesAndUnloadFreesThem) {
  const std::string library = krv::test::LibraryUnderTestPath();
  const std::string portManager = PortManagerPath();
  const std::string trace = TracePath();
  const std::string resource = krv::test::ResourceLibraryPath();
  ASSERT_TRUE(fs::exists(FilePath(portManager)) && fs::exists(FilePath(trace)) && fs::exists(FilePath(resource)));
  ASSERT_FALSE(IsLoaded(portManager));
  ASSERT_FALSE(IsLoaded(trace));

  for (int round = 0; round < 2; ++round) {
    krv::platform::ModuleHandle module = LoadLibraryAt(library);
    ASSERT_NE(module, nullptr) << "error " << krv::platform::LastError();
    EXPECT_TRUE(IsLoaded(portManager)) << "round " << round;
    EXPECT_TRUE(IsLoaded(trace)) << "round " << round;
    EXPECT_TRUE(IsLoaded(resource)) << "round " << round;
    krv::platform::FreeLibrary(module);
    EXPECT_FALSE(IsLoaded(library)) << "the library must really unload";
    EXPECT_FALSE(IsLoaded(portManager)) << "round " << round;
    EXPECT_FALSE(IsLoaded(trace)) << "round " << round;
    EXPECT_FALSE(IsLoaded(resource)) << "round " << round;
  }
}

TEST(ModuleLifecycle, LoadAndUnloadWithNoOutsideLibraryPresent) {
  // The library alone with an application in a folder of their own (the resource library is
  // looked for beside the library on Linux, beside the application on Windows), and a
  // program-files folder with nothing in it: a copy of this program runs the check below there.
  krv::test::ScratchFolder folder;
  const fs::path program = FilePath(krv::test::ProgramPath());
  const fs::path library = FilePath(krv::test::LibraryUnderTestPath());
  fs::copy_file(program, FilePath(folder.Path()) / program.filename());
  fs::copy_file(library, FilePath(folder.Path()) / library.filename());
  fs::create_directories(FilePath(folder.Path()) / "programfiles");
  krv::test::ScopedEnv alone("KRV_ALONE_FOLDER", folder.Path());
  krv::test::ScopedEnv name("KRV_ALONE_LIBRARY", krv::test::Utf8Path(library.filename()));
  EXPECT_EQ(krv::test::RunProgram(krv::test::Utf8Path(FilePath(folder.Path()) / program.filename()),
                                  {"--gtest_filter=ModuleAlone.*", "--gtest_also_run_disabled_tests"}),
            0);
  EXPECT_TRUE(fs::exists(FilePath(folder.Path()) / "checked")) << "the copy ran no check";
}

// Run only by the test above, in its copy of this program.
TEST(ModuleAlone, DISABLED_LoadAndUnload) {
  const std::string folder = krv::test::GetEnv("KRV_ALONE_FOLDER");
  ASSERT_FALSE(folder.empty());
  const std::string portManager = PortManagerPath();
  const std::string trace = TracePath();
  krv::test::ScopedProgramFiles programFiles(folder + "/programfiles");

  krv::platform::ModuleHandle module = LoadLibraryAt(folder + "/" + krv::test::GetEnv("KRV_ALONE_LIBRARY"));
  ASSERT_NE(module, nullptr) << "error " << krv::platform::LastError();
  EXPECT_FALSE(IsLoaded(portManager));
  EXPECT_FALSE(IsLoaded(trace));
  EXPECT_FALSE(IsLoaded(krv::test::ResourceLibraryPath()));
  EXPECT_FALSE(IsLoaded(folder + "/KRTApiData.dll"));
  krv::platform::FreeLibrary(module);
  std::ofstream(FilePath(folder) / "checked") << "checked\n";
}

std::vector<std::string> g_triedLoads;

void RecordLoad(const krv::WChar* pathOrName) {
  std::string path;
  krv::platform::Utf16ToUtf8(krv::WStringView(pathOrName), path);
  g_triedLoads.push_back(path);
}

TEST(ModuleLifecycle, ProgramFilesFolderThatIsTooLongLoadsNothing) {
  // The two libraries the start looks for below the program-files folder, through the start's
  // own steps. A folder that does not fit, or leaves no room for the sub-path, must not be cut
  // and loaded from: nothing at all is tried.
  krv::test::ScratchFolder scratch;
  const std::string noRoom = scratch.Path() + "/" + std::string(240 - scratch.Path().size() - 1, 'x');
  fs::create_directories(FilePath(noRoom));
  struct Case {
    std::string folder;
    std::size_t tried;
  } cases[] = {
      {krv::test::StagedProgramFiles(), 2}, // the staged folder: both are tried (and found)
      {noRoom, 0},                           // fits, but not with "\KARVO\RelayHost\Tracewell.dll"
#ifndef _WIN32
      // Linux only: the shell's folder look-up on Windows never answers more than MAX_PATH.
      {krv::test::StagedProgramFiles() + "/" + std::string(300, 'x'), 0},
#endif
  };
  krv::platform::SetLibraryLoadObserver(RecordLoad);
  for (const Case& c : cases) {
    krv::test::ScopedProgramFiles programFiles(c.folder);
    const std::string folder = krv::test::ProgramFilesFolder();
    g_triedLoads.clear();
    {
      krv::CLogLibraryWrapper trace;
      krv::CPortHandlerInterface::Load();
      krv::CPortHandlerInterface::Unload();
    }
    EXPECT_EQ(g_triedLoads.size(), c.tried) << c.folder.size() << " characters";
    for (const std::string& path : g_triedLoads) EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
  }
  krv::platform::SetLibraryLoadObserver(nullptr);
}

TEST(ModuleLifecycle, UnloadFindsTheWatcherThreadAndWaitsForIt) {
  // A copy of the library whose probe starts a thread in the spooler watcher's place, just
  // before the unload. The watcher's state must still be there when the module's stop runs: the
  // stop then ends the thread and waits for it, and no thread is left to run in code that is
  // unloaded.
  krv::platform::ModuleHandle module = krv::test::LoadLibraryAt(krv::test::SharedLibraryPath("krv_watcher_probe"));
  ASSERT_NE(module, nullptr);
  auto start = reinterpret_cast<int (*)(std::atomic<int>*)>(krv::platform::ResolveSymbol(module, "KrvProbeStartWatcher"));
  ASSERT_NE(start, nullptr);
  std::atomic<int> ended{0};
  ASSERT_EQ(start(&ended), 1);
  krv::platform::FreeLibrary(module);
  EXPECT_EQ(ended.load(), 1) << "the unload returned while the watcher thread was still running";
}

} // namespace
