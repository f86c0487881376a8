// The latency figures of the notification benchmarks: a clock in nanoseconds, p50 and p99 of a
// list of samples as counters, and the floor they are held against (one thread waking another
// through the platform layer's event, in as many pairs at once).
#pragma once

#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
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
