// What tracing costs the library itself: the export frame (BiLockPrinter / BiUnlockPrinter pairs
// with the port manager's lock answered in-process, and the cached BiGetStatus) from 1 and 8
// threads, and the way of a status change from the device event to the status function with 1
// and 8 printers, each run three times in a process of its own: with no trace library, with a
// trace library that takes each record and drops it (so what is left is the library's own
// formatting), and with the trace stand-in writing its file to /dev/null.
#include "bench_latency.h"
#include "bench_printers.h"
#include "bench_status_lanes.h"

#include "trace/CLogLibraryWrapper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kLanes = 8;
constexpr int kSamplesPerLane = 2000;

// The three ways of tracing, each with the trace library it loads (none for the first).
struct Mode {
  const char* title;
  const char* library; // below the build folder
};
constexpr Mode kModes[] = {
    {"no trace library", nullptr},
    {"records dropped", "programfiles-discard/KARVO/RelayHost/Tracewell.dll"},
    {"stand-in, file /dev/null", "programfiles/KARVO/RelayHost/Tracewell.dll"},
};
constexpr int kModeCount = static_cast<int>(std::size(kModes));

// What one mode measured, written by its process into memory shared with the first.
struct Figures {
  double pairNs[2];     // lock/unlock pair, 1 and 8 threads (real time per pair and thread)
  double pairRate[2];   // pairs per second in all
  double statusNs[2];   // BiGetStatus
  double statusRate[2];
  double p50Us[2];      // device event -> status function, 1 and 8 printers
  double p99Us[2];
  bool ran;
};
Figures* g_figures = nullptr;
int g_mode = 0;

std::vector<int> g_handles;
krv::CPortHandlerInterface::EntryPoints g_simulated;

std::uint32_t ImmediateLock(krv::PortHandle, std::uint32_t) { return 0; }
std::uint32_t ImmediateUnlock(krv::PortHandle) { return 0; }

int ThreadSlot(int threads) { return threads == 1 ? 0 : 1; }

void BM_LockUnlockPair(benchmark::State& state) {
  const int handle = g_handles[static_cast<std::size_t>(state.thread_index() % kLanes)];
  for (auto _ : state) {
    if (BiLockPrinter(handle, 0) != 0 || BiUnlockPrinter(handle) != 0) state.SkipWithError("lock or unlock failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockUnlockPair)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetStatus(benchmark::State& state) {
  const int handle = g_handles[static_cast<std::size_t>(state.thread_index() % kLanes)];
  std::uint32_t status = 0;
  for (auto _ : state) {
    if (BiGetStatus(handle, &status) != KRV_SUCCESS) state.SkipWithError("BiGetStatus failed");
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStatus)->Threads(1)->Threads(8)->UseRealTime();

void BM_EventToStatusFunction(benchmark::State& state) { bench::MeasureStatusPath(state, kSamplesPerLane); }
BENCHMARK(BM_EventToStatusFunction)->ArgName("printers")->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps this mode's figures for the table the first process prints.
class FigureReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    Figures& f = g_figures[g_mode];
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string& name = run.run_name.function_name;
      const int slot = name == "BM_EventToStatusFunction" ? (run.run_name.args == "printers:1" ? 0 : 1) : ThreadSlot(run.threads);
      if (name == "BM_LockUnlockPair") {
        f.pairNs[slot] = run.GetAdjustedRealTime();
        f.pairRate[slot] = bench::CounterOf(run, "items_per_second");
      } else if (name == "BM_GetStatus") {
        f.statusNs[slot] = run.GetAdjustedRealTime();
        f.statusRate[slot] = bench::CounterOf(run, "items_per_second");
      } else if (name == "BM_EventToStatusFunction") {
        f.p50Us[slot] = bench::CounterOf(run, "p50_us");
        f.p99Us[slot] = bench::CounterOf(run, "p99_us");
      }
    }
    f.ran = true;
  }
};

// The body of one mode's process: the trace library of the mode in place of the one the module
// found at its load (before any thread of the library runs), the printers, the benchmarks.
int RunMode(int argc, char** argv) {
  // The stand-in takes its file from the environment when it is loaded.
  ::setenv("TRACEWELL_FILE", "/dev/null", 1);
  std::destroy_at(&krv::g_LogLibrary);
  const char* library = kModes[g_mode].library;
  const fs::path path = library == nullptr ? fs::path(KRV_BENCH_BINARY_DIR) / "no-trace-library" : fs::path(KRV_BENCH_BINARY_DIR) / library;
  const std::u16string widePath = path.u16string();
  std::construct_at(&krv::g_LogLibrary, reinterpret_cast<const krv::WChar*>(widePath.c_str()));
  if ((library != nullptr) != krv::g_LogLibrary.IsLoaded()) {
    std::fprintf(stderr, "bench_traced: the trace library %s could not be loaded\n", path.c_str());
    return 1;
  }

  const fs::path folder = fs::temp_directory_path() / ("krv-bench-traced-" + std::to_string(::getpid()));
  if (!bench::OpenSimulatedPrinters(folder, kLanes, "RP-Q300", g_handles)) {
    std::fprintf(stderr, "bench_traced: the simulated printers could not be opened\n");
    return 1;
  }
  g_simulated = krv::CPortHandlerInterface::Entries();
  krv::CPortHandlerInterface::Entries().lock = ImmediateLock;
  krv::CPortHandlerInterface::Entries().unlock = ImmediateUnlock;
  if (!bench::ListenToStatus(g_handles)) {
    std::fprintf(stderr, "bench_traced: the status function could not be registered\n");
    return 1;
  }
  std::printf("==== %s\n", kModes[g_mode].title);
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  krv::CPortHandlerInterface::Entries() = g_simulated;
  bench::ReleaseStatusLanes();
  bench::CloseSimulatedPrinters(g_handles, folder);
  return 0;
}

void PrintTable() {
  const Figures& off = g_figures[0];
  std::printf("\n%-26s %13s %13s %8s %13s %13s %8s %17s %17s\n", "", "pair, 1 thr", "pair, 8 thr", "1 -> 8", "status, 1",
              "status, 8", "1 -> 8", "event p50/p99, 1", "event p50/p99, 8");
  for (int m = 0; m < kModeCount; ++m) {
    const Figures& f = g_figures[m];
    if (!f.ran) continue;
    std::printf("%-26s %10.0f ns %10.0f ns %7.2fx %10.0f ns %10.0f ns %7.2fx %8.1f/%6.1f us %8.1f/%6.1f us\n", kModes[m].title,
                f.pairNs[0], f.pairNs[1], f.pairRate[0] > 0 ? f.pairRate[1] / f.pairRate[0] : 0.0, f.statusNs[0], f.statusNs[1],
                f.statusRate[0] > 0 ? f.statusRate[1] / f.statusRate[0] : 0.0, f.p50Us[0], f.p99Us[0], f.p50Us[1], f.p99Us[1]);
  }
  const Figures& dropped = g_figures[1];
  if (off.ran && dropped.ran) {
    // A pair is two calls.
    std::printf("\nthe library's own tracing, one thread: %.0f ns per lock or unlock call, %.0f ns per BiGetStatus, "
                "%.1f us more on the way of a status change (p50)\n",
                (dropped.pairNs[0] - off.pairNs[0]) / 2, dropped.statusNs[0] - off.statusNs[0], dropped.p50Us[0] - off.p50Us[0]);
  }
}

} // namespace

int main(int argc, char** argv) {
  void* shared = ::mmap(nullptr, sizeof(Figures) * kModeCount, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 1;
  g_figures = static_cast<Figures*>(shared);
  std::fill(g_figures, g_figures + kModeCount, Figures{});
  // Each mode in a process of its own, forked before any thread of the library has started.
  // KRV_BENCH_TRACE_MODE=<n> runs mode n alone (for a profile of it).
  const char* only = std::getenv("KRV_BENCH_TRACE_MODE");
  int failures = 0;
  for (g_mode = 0; g_mode < kModeCount; ++g_mode) {
    if (only != nullptr && std::atoi(only) != g_mode) continue;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) ::_exit(RunMode(argc, argv));
    int status = 0;
    ::waitpid(child, &status, 0);
    failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  PrintTable();
  ::munmap(shared, sizeof(Figures) * kModeCount);
  return failures == 0 ? 0 : 1;
}
