// The latency figures of the notification benchmarks: a clock in nanoseconds, p50 and p99 of a
// list of samples as counters, the printers' lanes run side by side, the counters read back by a
// reporter, and the floor they are held against (one thread waking another through the platform
// layer's event, in as many pairs at once).
#pragma once

#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline std::int64_t NowNs() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

inline void SetPercentiles(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["samples"] = static_cast<double>(samples.size());
}

// The value of a counter of `run`, 0 when it has none.
inline double CounterOf(const benchmark::BenchmarkReporter::Run& run, const char* key) {
  const auto it = run.counters.find(key);
  return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
}

// The number a run's one argument was given ("printers:8" gives 8).
inline int ArgumentOf(const benchmark::BenchmarkReporter::Run& run) {
  const std::string& args = run.run_name.args;
  return std::atoi(args.substr(args.find(':') + 1).c_str());
}

// Runs `run(lane)` for the first `count` of `lanes` at once, each on a thread of its own, their
// latencies cleared before (room made for `samples`), and adds what they measured to `all`.
// Each lane has a `latencyUs` list its delivery thread writes between two events.
template <typename Lane, typename Run>
void RunLanes(Lane* lanes, int count, int samples, Run run, std::vector<double>& all) {
  for (int i = 0; i < count; ++i) {
    lanes[i].latencyUs.clear();
    lanes[i].latencyUs.reserve(static_cast<std::size_t>(samples));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([lanes, i, &run] { run(lanes[i]); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < count; ++i) all.insert(all.end(), lanes[i].latencyUs.begin(), lanes[i].latencyUs.end());
}

// `pairs` pairs at once, `samples` wake-ups each: one thread sets an event another waits on and
// waits for its answer before the next. The latencies (microseconds) are added to `all`.
inline void WakePairs(int pairs, int samples, std::vector<double>& all) {
  struct Pair {
    std::unique_ptr<krv::platform::Event> wake = krv::platform::Event::Create(false, false);
    std::unique_ptr<krv::platform::Event> answer = krv::platform::Event::Create(false, false);
    std::atomic<std::int64_t> sentAt{0};
    std::vector<double> latencyUs;
  };
  std::vector<std::unique_ptr<Pair>> list;
  for (int i = 0; i < pairs; ++i) list.push_back(std::make_unique<Pair>());
  std::vector<std::thread> threads;
  for (auto& pair : list) {
    Pair* p = pair.get();
    p->latencyUs.reserve(static_cast<std::size_t>(samples));
    threads.emplace_back([p, samples] {
      for (int i = 0; i < samples; ++i) {
        p->wake->Wait(krv::platform::kInfinite);
        p->latencyUs.push_back(static_cast<double>(NowNs() - p->sentAt.load()) / 1000.0);
        p->answer->Set();
      }
    });
    threads.emplace_back([p, samples] {
      for (int i = 0; i < samples; ++i) {
        p->sentAt.store(NowNs());
        p->wake->Set();
        p->answer->Wait(krv::platform::kInfinite);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (auto& pair : list) all.insert(all.end(), pair->latencyUs.begin(), pair->latencyUs.end());
}

} // namespace bench
