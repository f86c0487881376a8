// The way of a status change, shared by the benchmarks that measure it: one lane a printer,
// whose reporter sends status events as the port manager would and waits for each to reach the
// application's status function, and the benchmark body that runs as many lanes at once as its
// argument says and sets their p50 and p99.
#pragma once

#include "bench_latency.h"

#include "KrvStmApi.h"
#include "api/CFunctionAgent.h"
#include "api/HandleRegistry.h"
#include "device/CPosAgent.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace bench {

inline constexpr int kMaxStatusLanes = 64;
inline constexpr std::uint32_t kNoStatus = 0xFFFFFFFFu;

// One printer's reporter and what its status function measured.
struct StatusLane {
  std::shared_ptr<krv::CPosAgent> agent;
  std::unique_ptr<krv::platform::Event> delivered = krv::platform::Event::Create(false, false);
  std::atomic<std::uint32_t> expected{kNoStatus};
  std::atomic<std::int64_t> sentAt{0};
  std::vector<double> latencyUs; // written by the lane's delivery thread between two events
};

// Lane n is the printer on port USB<100 + n> (bench_printers.h).
inline StatusLane g_statusLanes[kMaxStatusLanes];

inline int KRV_CALLBACK OnStatusEx(std::uint32_t status, char* port) {
  const std::int64_t now = NowNs();
  StatusLane& lane = g_statusLanes[std::atoi(port + 3) - 100]; // "USB<100 + n>"
  if (status != lane.expected.load()) return 0;                  // the registration's present value
  lane.latencyUs.push_back(static_cast<double>(now - lane.sentAt.load()) / 1000.0);
  lane.delivered->Set();
  return 0;
}

// Each event changes the status, so each one is posted.
inline void ReportStatus(StatusLane& lane, int samples) {
  for (int i = 0; i < samples; ++i) {
    const std::uint32_t status = i % 2 == 0 ? 0x8 : 0x0;
    lane.expected.store(status);
    lane.sentAt.store(NowNs());
    krv::CPosAgent::EventThunk(lane.agent.get(), 0x50001, &status, sizeof status);
    lane.delivered->Wait(krv::platform::kInfinite);
  }
}

// The body of a benchmark whose argument is the number of printers reporting at once.
inline void MeasureStatusPath(benchmark::State& state, int samples) {
  std::vector<double> all;
  for (auto _ : state) {
    RunLanes(g_statusLanes, static_cast<int>(state.range(0)), samples, [samples](StatusLane& lane) { ReportStatus(lane, samples); },
             all);
  }
  SetPercentiles(state, all);
}

// Gives lane i the device agent of `handles[i]` and registers the status function there: false
// when a registration is refused.
inline bool ListenToStatus(const std::vector<int>& handles) {
  for (std::size_t i = 0; i < handles.size() && i < kMaxStatusLanes; ++i) {
    g_statusLanes[i].agent = krv::FindAgentByHandle(handles[i])->Device();
    if (BiSetStatusBackFunctionEx(handles[i], OnStatusEx) != KRV_SUCCESS) return false;
  }
  return true;
}

// Lets go of the lanes' device agents, before the printers close.
inline void ReleaseStatusLanes() {
  for (StatusLane& lane : g_statusLanes) lane.agent.reset();
}

} // namespace bench
