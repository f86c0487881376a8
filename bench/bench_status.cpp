// The way of a status change: from a device event, as the port manager reports it to the
// library, to the application's status function, p50 and p99, with 1, 8 and 64 printers open and
// reporting at once (each printer's reporter waits for its delivery before the next event),
// beside the floor: one thread waking another through the platform layer's event, in as many
// pairs at once. And the cached BiGetStatus from 1, 2 and 8 threads, each on a handle of its
// own. Tracing is off (no trace library), as in a store without it.
#include "bench_latency.h"
#include "bench_printers.h"
#include "bench_status_lanes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLanes = bench::kMaxStatusLanes;
constexpr int kSamplesPerLane = 2000;

std::vector<int> g_handles;

void BM_EventToStatusFunction(benchmark::State& state) { bench::MeasureStatusPath(state, kSamplesPerLane); }
BENCHMARK(BM_EventToStatusFunction)->ArgName("printers")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EventWakeFloor(benchmark::State& state) {
  std::vector<double> all;
  for (auto _ : state) bench::WakePairs(static_cast<int>(state.range(0)), kSamplesPerLane, all);
  bench::SetPercentiles(state, all);
}
BENCHMARK(BM_EventWakeFloor)->ArgName("pairs")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetStatusCached(benchmark::State& state) {
  const int handle = g_handles[static_cast<std::size_t>(state.thread_index())];
  std::uint32_t status = 0;
  for (auto _ : state) {
    if (BiGetStatus(handle, &status) != KRV_SUCCESS) state.SkipWithError("BiGetStatus failed");
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStatusCached)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// Prints, after the usual table, the latencies side by side with their floor, and the cached
// read's cost and scaling.
class StatusReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (name == "BM_GetStatusCached") {
        readRate_[run.threads] = bench::CounterOf(run, "items_per_second");
        if (run.threads == 1 && run.iterations > 0) readNs_ = run.GetAdjustedRealTime();
        continue;
      }
      (name == "BM_EventWakeFloor" ? floor_ : path_)[bench::ArgumentOf(run)] = {bench::CounterOf(run, "p50_us"),
                                                                                bench::CounterOf(run, "p99_us")};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-34s %18s %18s %18s\n", "p50 / p99, microseconds", "1 printer", "8 printers", "64 printers");
    const auto row = [](const char* title, std::map<int, std::pair<double, double>>& values) {
      std::printf("%-34s", title);
      for (int n : {1, 8, 64}) std::printf(" %8.1f / %7.1f", values[n].first, values[n].second);
      std::printf("\n");
    };
    row("device event -> status function", path_);
    row("floor: event wake (as many pairs)", floor_);
    std::printf("%-34s", "p50 against the floor");
    for (int n : {1, 8, 64}) std::printf(" %17.2fx", floor_[n].first > 0 ? path_[n].first / floor_[n].first : 0.0);
    std::printf("\n\nBiGetStatus (cached): %.0f ns per call on one thread; calls per second 1 / 2 / 8 threads: %.0f / %.0f / %.0f (1 -> 8: %.2fx)\n",
                readNs_, readRate_[1], readRate_[2], readRate_[8], readRate_[1] > 0 ? readRate_[8] / readRate_[1] : 0.0);
  }

private:
  std::map<int, std::pair<double, double>> path_;
  std::map<int, std::pair<double, double>> floor_;
  std::map<int, double> readRate_;
  double readNs_ = 0;
};

} // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() / ("krv-bench-status-" + std::to_string(::getpid()));
  if (!bench::OpenSimulatedPrinters(folder, kMaxLanes, "RP-Q300", g_handles)) {
    std::fprintf(stderr, "bench_status: the simulated printers could not be opened\n");
    return 1;
  }
  if (!bench::ListenToStatus(g_handles)) {
    std::fprintf(stderr, "bench_status: the status function could not be registered\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  StatusReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bench::ReleaseStatusLanes();
  bench::CloseSimulatedPrinters(g_handles, folder);
  return 0;
}
