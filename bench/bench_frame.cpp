// The cost of the export frame: opening and closing a simulated printer, and BiLockPrinter /
// BiUnlockPrinter pairs on open handles from 1, 2 and 8 threads, each thread on a handle of its
// own. The pairs run twice: through the simulated port manager, and with the port manager's
// lock answered at once in-process, which leaves the frame alone (look-up, try-entry,
// capability, trace-name checks). Tracing is off (no trace library), as in a store without it.
#include "bench_printers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kLanes = 8;
int g_handles[kLanes];
krv::CPortHandlerInterface::EntryPoints g_simulated;

bool SetUpPrinters(const fs::path& folder) {
  std::vector<int> handles;
  if (!bench::OpenSimulatedPrinters(folder, kLanes, "RP-Q300", handles)) return false;
  for (int i = 0; i < kLanes; ++i) g_handles[i] = handles[static_cast<std::size_t>(i)];
  g_simulated = krv::CPortHandlerInterface::Entries();
  return true;
}

std::uint32_t ImmediateLock(krv::PortHandle, std::uint32_t) { return 0; }
std::uint32_t ImmediateUnlock(krv::PortHandle) { return 0; }

void UsePortManager(bool simulated) {
  krv::CPortHandlerInterface::EntryPoints& entries = krv::CPortHandlerInterface::Entries();
  entries = g_simulated;
  if (!simulated) {
    entries.lock = ImmediateLock;
    entries.unlock = ImmediateUnlock;
  }
}

void BM_OpenClose(benchmark::State& state) {
  UsePortManager(true);
  BiCloseMonPrinter(g_handles[0]);
  for (auto _ : state) {
    const int handle = BiOpenMonPrinter(KRV_TYPE_PRINTER, "Lane0");
    if (handle <= 0 || BiCloseMonPrinter(handle) != 0) state.SkipWithError("open or close failed");
  }
  g_handles[0] = BiOpenMonPrinter(KRV_TYPE_PRINTER, "Lane0");
}
BENCHMARK(BM_OpenClose)->Unit(benchmark::kMicrosecond);

void LockUnlockPairs(benchmark::State& state) {
  const int handle = g_handles[state.thread_index() % kLanes];
  for (auto _ : state) {
    if (BiLockPrinter(handle, 0) != 0 || BiUnlockPrinter(handle) != 0) state.SkipWithError("lock or unlock failed");
  }
  state.SetItemsProcessed(state.iterations() * 2); // calls
}

void BM_LockUnlockSimulated(benchmark::State& state) {
  if (state.thread_index() == 0) UsePortManager(true);
  LockUnlockPairs(state);
}
BENCHMARK(BM_LockUnlockSimulated)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_LockUnlockFrameOnly(benchmark::State& state) {
  if (state.thread_index() == 0) UsePortManager(false);
  LockUnlockPairs(state);
}
BENCHMARK(BM_LockUnlockFrameOnly)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// Prints, after the usual table, the calls per second and their scaling from 1 to 8 threads.
class ScalingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) rates_[run.run_name.function_name][run.threads] = items->second;
      if (run.run_name.function_name == "BM_LockUnlockFrameOnly" && run.threads == 1 && run.iterations > 0) {
        framePairNs_ = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-26s %14s %14s %14s %10s\n", "calls per second", "1 thread", "2 threads", "8 threads", "1 -> 8");
    for (const auto& [name, byThreads] : rates_) {
      const auto rate = [&](int n) { auto it = byThreads.find(n); return it == byThreads.end() ? 0.0 : it->second; };
      std::printf("%-26s %14.0f %14.0f %14.0f %9.2fx\n", name.c_str(), rate(1), rate(2), rate(8),
                  rate(1) > 0 ? rate(8) / rate(1) : 0.0);
    }
    if (framePairNs_ > 0) std::printf("frame alone, one thread: %.0f ns per call\n", framePairNs_ / 2);
  }

private:
  std::map<std::string, std::map<int, double>> rates_;
  double framePairNs_ = 0;
};

} // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() / ("krv-bench-frame-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  if (!SetUpPrinters(folder)) {
    std::fprintf(stderr, "bench_frame: the simulated printers could not be opened\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  ScalingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  UsePortManager(true);
  krv::ProcessDetach();
  fs::remove_all(folder);
  return 0;
}
