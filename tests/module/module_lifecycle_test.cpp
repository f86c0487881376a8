// Loading and unloading the shared library the way an application does: its start loads the
// three outside libraries when they are there, its stop and unload free them again, and
// neither fails when they are missing.
//
// This program links none of the library's process-wide objects itself, so every outside
// library found loaded below was loaded by the shared library under test. (The one test that
// runs the start's two loaders in this program frees what they load before it ends.)
#include <dlfcn.h>

#include "api/CLogLibraryWrapper.h"
#include "device/CPortHandlerInterface.h"
#include "support/TestSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBinary = KRV_TEST_BINARY_DIR;
const std::string kStagedLibrary = kBinary + "/lib/libKrvStmApi.so";
const std::string kStagedPortManager = kBinary + "/programfiles/KARVO/Storefront Kit/DeviceConsole/KRTPrtMgr.dll";
const std::string kStagedTrace = kBinary + "/programfiles/KARVO/RelayHost/Tracewell.dll";
const std::string kStagedResource = kBinary + "/lib/KRTApiData.dll";

bool IsLoaded(const std::string& path) {
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  ::dlclose(module);
  return true;
}

class ModuleLifecycle : public ::testing::Test {
protected:
  void SetUp() override {
    const char* configured = std::getenv("ProgramFiles");
    savedProgramFiles_ = configured ? configured : "";
  }
  void TearDown() override {
    ::setenv("ProgramFiles", savedProgramFiles_.c_str(), 1);
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }
  fs::path Scratch() {
    if (scratch_.empty()) {
      scratch_ = fs::temp_directory_path() / ("krv-module-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::create_directories(scratch_);
    }
    return scratch_;
  }

private:
  std::string savedProgramFiles_;
  fs::path scratch_;
};

TEST_F(ModuleLifecycle, LoadFindsTheOutsideLibrariesAndUnloadFreesThem) {
  ASSERT_TRUE(fs::exists(kStagedPortManager) && fs::exists(kStagedTrace) && fs::exists(kStagedResource));
  ASSERT_FALSE(IsLoaded(kStagedPortManager));
  ASSERT_FALSE(IsLoaded(kStagedTrace));

  for (int round = 0; round < 2; ++round) {
    void* library = ::dlopen(kStagedLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    EXPECT_TRUE(IsLoaded(kStagedPortManager)) << "round " << round;
    EXPECT_TRUE(IsLoaded(kStagedTrace)) << "round " << round;
    EXPECT_TRUE(IsLoaded(kStagedResource)) << "round " << round;
    ASSERT_EQ(::dlclose(library), 0);
    EXPECT_FALSE(IsLoaded(kStagedLibrary)) << "the library must really unload";
    EXPECT_FALSE(IsLoaded(kStagedPortManager)) << "round " << round;
    EXPECT_FALSE(IsLoaded(kStagedTrace)) << "round " << round;
    EXPECT_FALSE(IsLoaded(kStagedResource)) << "round " << round;
  }
}

TEST_F(ModuleLifecycle, LoadAndUnloadWithNoOutsideLibraryPresent) {
  // The library alone in a folder of its own, and a program-files folder with nothing in it.
  const fs::path folder = Scratch();
  const fs::path library = folder / "libKrvStmApi.so";
  fs::copy_file(kStagedLibrary, library);
  fs::create_directories(folder / "programfiles");
  ::setenv("ProgramFiles", (folder / "programfiles").c_str(), 1);

  void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  EXPECT_FALSE(IsLoaded(kStagedPortManager));
  EXPECT_FALSE(IsLoaded(kStagedTrace));
  EXPECT_FALSE(IsLoaded(kStagedResource));
  EXPECT_FALSE(IsLoaded((folder / "KRTApiData.dll").string()));
  EXPECT_EQ(::dlclose(module), 0);
}

std::vector<std::string> g_triedLoads;

void RecordLoad(const krv::WChar* pathOrName) {
  std::string path;
  krv::platform::Utf16ToUtf8(krv::WStringView(pathOrName), path);
  g_triedLoads.push_back(path);
}

TEST_F(ModuleLifecycle, ProgramFilesFolderThatIsTooLongLoadsNothing) {
  // The two libraries the start looks for below the program-files folder, through the start's
  // own steps. A folder that does not fit, or leaves no room for the sub-path, must not be cut
  // and loaded from: nothing at all is tried.
  struct Case {
    std::string folder;
    std::size_t tried;
  } cases[] = {
      {kBinary + "/programfiles", 2}, // the staged folder: both are tried (and found)
      {kBinary + "/programfiles/" + std::string(300, 'x'), 0},
      {"/" + std::string(240, 'x'), 0}, // fits, but not with "\KARVO\RelayHost\Tracewell.dll"
  };
  krv::platform::SetLibraryLoadObserver(RecordLoad);
  for (const Case& c : cases) {
    krv::test::ScopedEnv programFiles("ProgramFiles", c.folder);
    g_triedLoads.clear();
    {
      krv::CLogLibraryWrapper trace;
      krv::CPortHandlerInterface::Load();
      krv::CPortHandlerInterface::Unload();
    }
    EXPECT_EQ(g_triedLoads.size(), c.tried) << c.folder.size() << " characters";
    for (const std::string& path : g_triedLoads) EXPECT_EQ(path.rfind(c.folder, 0), 0u) << path;
  }
  krv::platform::SetLibraryLoadObserver(nullptr);
}

TEST_F(ModuleLifecycle, UnloadFindsTheWatcherThreadAndWaitsForIt) {
  // A copy of the library whose probe runs a thread in the spooler watcher's place. The watcher's
  // state must still be there when the module's stop runs: the stop then ends the thread and
  // waits for it, and no thread is left running in code that is unloaded.
  krv::platform::ModuleHandle module = krv::test::LoadLibraryAt(krv::test::BinaryDir() + "/lib/libkrv_watcher_probe.so");
  ASSERT_NE(module, nullptr);
  auto start = reinterpret_cast<int (*)(std::atomic<int>*)>(krv::platform::ResolveSymbol(module, "KrvProbeStartWatcher"));
  ASSERT_NE(start, nullptr);
  std::atomic<int> ended{0};
  ASSERT_EQ(start(&ended), 1);
  krv::platform::FreeLibrary(module);
  EXPECT_EQ(ended.load(), 1) << "the unload returned while the watcher thread was still running";
}

} // namespace
