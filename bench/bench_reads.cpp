// The way of read data: from a device event, as the port manager reports it to the library, to
// the application's check-reader function (a check line) and to its scanner function (a small
// block, so the image work does not hide the wait), p50 and p99, with 1 and 8 printers at once,
// beside the floor: one thread waking another through the platform layer's event, in as many
// pairs. Each sample is a read made pending as its export leaves it, then its data event.
#include "bench_latency.h"
#include "bench_printers.h"

#include "api/CFunctionAgent.h"
#include "api/HandleRegistry.h"
#include "device/CPosAgent.h"
#include "imaging/ScanBlock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Read = krv::CExScanData::Read;

constexpr int kMaxLanes = 8;
constexpr int kSamplesPerLane = 200;
constexpr std::uint32_t kEventCheckText = 0x50013;
constexpr std::uint32_t kEventScanData = 0x2004A;

// One printer's reads and what its functions measured.
struct Lane {
  std::shared_ptr<krv::CFunctionAgent> agent;
  std::shared_ptr<krv::CPosAgent> device;
  std::unique_ptr<krv::platform::Event> delivered = krv::platform::Event::Create(false, false);
  std::atomic<std::int64_t> sentAt{0};
  std::vector<double> latencyUs; // written by the lane's delivery thread between two events
  std::uint8_t size = 80;
  std::uint8_t text[80] = {};
  std::uint32_t imageSize = 64;
  std::uint8_t image[64] = {};
  std::uint8_t value = 0, status = 0, detail = 0;
};

std::vector<int> g_handles;
Lane g_lanes[kMaxLanes];

Lane& LaneOf(const char* port) { return g_lanes[std::atoi(port + 3) - 100]; } // "USB<100 + n>"

int KRV_CALLBACK OnData(char* port) {
  const std::int64_t now = bench::NowNs();
  Lane& lane = LaneOf(port);
  lane.latencyUs.push_back(static_cast<double>(now - lane.sentAt.load()) / 1000.0);
  lane.delivered->Set();
  return 0;
}

// A check line: status 0, the text "1234", in 16-bit units as the port manager reports it.
const std::uint16_t kCheckLine[] = {0x00, '1', '2', '3', '4', 0};

// A scanner block: the header and 16 image bytes.
std::vector<std::uint8_t> SmallBlock() {
  std::vector<std::uint8_t> block(krv::kScanHeaderSize + 16, 0x5A);
  std::memset(block.data(), 0, krv::kScanHeaderSize);
  const std::uint32_t length = 16;
  std::memcpy(block.data() + krv::kScanHeaderLength, &length, sizeof length);
  return block;
}

// A read of `read` made pending, as a successful export leaves it (its previous one ends just
// after its function returned).
void MakePending(Lane& lane, Read read) {
  krv::CExScanData& scan = lane.agent->ScanData();
  krv::CExScanData::Ticket ticket = 0;
  while ((ticket = scan.BeginRead(read)) == 0) std::this_thread::yield();
  scan.Accept(read, ticket);
}

void Run(Lane& lane, Read read) {
  const std::vector<std::uint8_t> block = SmallBlock();
  for (int i = 0; i < kSamplesPerLane; ++i) {
    MakePending(lane, read);
    lane.sentAt.store(bench::NowNs());
    if (read == Read::Micr) {
      krv::CPosAgent::EventThunk(lane.device.get(), kEventCheckText, kCheckLine, sizeof kCheckLine);
    } else {
      krv::CPosAgent::EventThunk(lane.device.get(), kEventScanData, block.data(), block.size());
    }
    lane.delivered->Wait(krv::platform::kInfinite);
  }
  while (lane.agent->ScanData().IsBusy(read)) std::this_thread::yield();
}

void Measure(benchmark::State& state, Read read) {
  std::vector<double> all;
  for (auto _ : state) {
    bench::RunLanes(g_lanes, static_cast<int>(state.range(0)), kSamplesPerLane, [read](Lane& lane) { Run(lane, read); }, all);
  }
  bench::SetPercentiles(state, all);
}

void BM_EventToCheckReaderFunction(benchmark::State& state) { Measure(state, Read::Micr); }
void BM_EventToScannerFunction(benchmark::State& state) { Measure(state, Read::Scan); }
BENCHMARK(BM_EventToCheckReaderFunction)->ArgName("printers")->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventToScannerFunction)->ArgName("printers")->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EventWakeFloor(benchmark::State& state) {
  std::vector<double> all;
  for (auto _ : state) bench::WakePairs(static_cast<int>(state.range(0)), kSamplesPerLane, all);
  bench::SetPercentiles(state, all);
}
BENCHMARK(BM_EventWakeFloor)->ArgName("pairs")->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints, after the usual table, the latencies side by side with their floor.
class ReadsReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      rows_[run.run_name.function_name][bench::ArgumentOf(run)] = {bench::CounterOf(run, "p50_us"),
                                                                   bench::CounterOf(run, "p99_us")};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-36s %18s %18s\n", "p50 / p99, microseconds", "1 printer", "8 printers");
    const auto row = [&](const char* title, const char* name) {
      std::printf("%-36s", title);
      for (int n : {1, 8}) std::printf(" %8.1f / %7.1f", rows_[name][n].first, rows_[name][n].second);
      std::printf("\n");
    };
    row("device event -> check-reader function", "BM_EventToCheckReaderFunction");
    row("device event -> scanner function", "BM_EventToScannerFunction");
    row("floor: event wake (as many pairs)", "BM_EventWakeFloor");
    for (const char* name : {"BM_EventToCheckReaderFunction", "BM_EventToScannerFunction"}) {
      std::printf("%-36s", name + 3);
      for (int n : {1, 8}) {
        const double floor = rows_["BM_EventWakeFloor"][n].first;
        std::printf(" %17.2fx", floor > 0 ? rows_[name][n].first / floor : 0.0);
      }
      std::printf("   (p50 against the floor)\n");
    }
  }

private:
  std::map<std::string, std::map<int, std::pair<double, double>>> rows_;
};

} // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() / ("krv-bench-reads-" + std::to_string(::getpid()));
  if (!bench::OpenSimulatedPrinters(folder, kMaxLanes, "RP-Q5400V", g_handles)) {
    std::fprintf(stderr, "bench_reads: the simulated printers could not be opened\n");
    return 1;
  }
  for (int i = 0; i < kMaxLanes; ++i) {
    const int handle = g_handles[static_cast<std::size_t>(i)];
    Lane& lane = g_lanes[i];
    lane.agent = krv::FindAgentByHandle(handle);
    lane.device = lane.agent->Device();
    if (BiMICRSetReadBackFunctionEx(handle, OnData, &lane.size, lane.text, &lane.status, &lane.detail) != KRV_SUCCESS ||
        BiSCNSetReadBackFunctionEx(handle, OnData, &lane.imageSize, lane.image, &lane.value, &lane.status, &lane.detail) !=
            KRV_SUCCESS) {
      std::fprintf(stderr, "bench_reads: the read functions could not be registered\n");
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  ReadsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (Lane& lane : g_lanes) {
    lane.device.reset();
    lane.agent.reset();
  }
  bench::CloseSimulatedPrinters(g_handles, folder);
  return 0;
}
