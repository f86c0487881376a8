// A console reporter that also keeps the time of every benchmark run (ns per iteration), or the
// median of its repetitions, so that a benchmark program can print its ratios at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

class TimeReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians.insert(name);
        times[name] = run.GetAdjustedRealTime() * Scale(run.time_unit);
      } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
        times[name] = run.GetAdjustedRealTime() * Scale(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of a run in ns, 0 when it did not run.
  double Time(const std::string& name) const {
    const auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> times;

private:
  static double Scale(benchmark::TimeUnit unit) { return 1e9 / benchmark::GetTimeUnitMultiplier(unit); }
  std::set<std::string> medians;
};

} // namespace bench
