// Building commands and answering capability questions, as every device operation does before
// it talks to the printer. The shipped documents are read from the source tree through fetch
// functions of this program; lookups and builds take no lock.
#include "definitions/CKrvStmPosDataInterface.h"
#include "definitions/CPosModelData.h"
#include "definitions/CVrcCmdFactory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using krv::VrcCmdParam;

// Both documents stay here for the whole run, because the fetch functions serve from them whenever
// the library loads. main fills them before it installs those functions.
std::string g_commands;
std::string g_model;

// Binary mode keeps the bytes as they are on disk. A file that can't be opened yields an empty
// string rather than an error, and main tests for that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// With a null buffer only the size is reported, so a caller can ask for the length first and fetch
// into a buffer of that length afterwards. A buffer passed in must have room for the whole
// document.
std::int32_t Serve(const std::string& document, void* buffer, std::uint32_t* size) {
  if (buffer != nullptr) std::memcpy(buffer, document.data(), document.size());
  *size = static_cast<std::uint32_t>(document.size());
  return 0;
}

std::int32_t FetchCommands(void* buffer, std::uint32_t* size) { return Serve(g_commands, buffer, size); }
// Name and numbers of the requested model are ignored: any request gets the one document held in
// g_model.
std::int32_t FetchModel(void* buffer, std::uint32_t* size, const krv::WChar*, std::uint8_t, std::uint32_t) {
  return Serve(g_model, buffer, size);
}

// Loaded on the first call and then shared by both capability benchmarks. That first call has to
// come after main has set g_pfnLoadModelResource. The object is deliberately left alive until the
// process ends.
krv::CPosModelData& Model() {
  static krv::CPosModelData* model = [] {
    auto* m = new krv::CPosModelData();
    if (m->Load(KRV_W("RP-Q5400V"), 0, 0) != 0) std::abort();
    return m;
  }();
  return *model;
}

void StatusQuery(benchmark::State& state) {
  const VrcCmdParam params[] = {VrcCmdParam::Number("n", 1)};
  for (auto _ : state) {
    // Creation and release are timed as a pair, and the release in each pass keeps commands from
    // piling up over the iterations.
    krv::VrcCommand* command = krv::CVrcCmdFactory::CreateCommand("DLE_EOT", params, 1);
    benchmark::DoNotOptimize(command);
    krv::CVrcCmdFactory::ReleaseCommand(command);
  }
}
BENCHMARK(StatusQuery);

void ScanWithLengthAndBytes(benchmark::State& state) {
  static const std::uint8_t extra[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const VrcCmdParam params[] = {VrcCmdParam::Number("fn", 'A'), VrcCmdParam::Number("n", 5),
                                VrcCmdParam::Number("m1", '0'), VrcCmdParam::Bytes("d", extra, sizeof extra)};
  for (auto _ : state) {
    krv::VrcCommand* command = krv::CVrcCmdFactory::CreateCommand("GS_28h_G", params, 4);
    benchmark::DoNotOptimize(command);
    krv::CVrcCmdFactory::ReleaseCommand(command);
  }
}
BENCHMARK(ScanWithLengthAndBytes);

void FunctionSupported(benchmark::State& state) {
  // Fetched ahead of the loop so that loading the model document is not timed.
  krv::CPosModelData& model = Model();
  for (auto _ : state) benchmark::DoNotOptimize(model.IsFunctionSupported("BiSCNGetImageRemainingCapacity"));
}
BENCHMARK(FunctionSupported);

void CommandSupported(benchmark::State& state) {
  krv::CPosModelData& model = Model();
  const VrcCmdParam params[] = {VrcCmdParam::Number("fn", '0'), VrcCmdParam::Number("m", 'D')};
  for (auto _ : state) benchmark::DoNotOptimize(model.IsCommandSupported("GS_28h_G", params, 2));
}
BENCHMARK(CommandSupported);

void LoadCommandDocument(benchmark::State& state) {
  for (auto _ : state) {
    // Unloading first makes each pass start without commands. As the load comes last, the commands
    // are present again when the benchmark ends.
    krv::CVrcCmdFactory::UnloadCommands();
    benchmark::DoNotOptimize(krv::CVrcCmdFactory::LoadCommands());
  }
}
BENCHMARK(LoadCommandDocument)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  g_commands = ReadFile(std::string(KRV_BENCH_SOURCE_DIR) + "/resources/commands.xml");
  g_model = ReadFile(std::string(KRV_BENCH_SOURCE_DIR) + "/resources/models/RP-Q5400V.xml");
  if (g_commands.empty() || g_model.empty()) {
    std::fprintf(stderr, "the resource documents were not found below %s\n", KRV_BENCH_SOURCE_DIR);
    return 1;
  }
  // The fetch functions must be in place before LoadCommands, and the commands must be loaded
  // before the benchmarks that create them run.
  krv::g_pfnLoadVrcResource = &FetchCommands;
  krv::g_pfnLoadModelResource = &FetchModel;
  if (krv::CVrcCmdFactory::LoadCommands() != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  krv::CVrcCmdFactory::UnloadCommands();
  return 0;
}
