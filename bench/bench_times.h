// A console reporter that also keeps the time of every benchmark run (ns per iteration), or the
// median of its repetitions, so that a benchmark program can print its ratios at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <initializer_list>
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

// Runs the benchmarks the command line selects through `reporter`; false when it holds an
// argument the benchmark library does not know.
inline bool RunBenchmarks(int argc, char** argv, TimeReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// One row of a ratio table: the library's run beside the run it is measured against.
struct RatioRow {
  const char* title;
  const char* library;
  const char* reference;
  const char* note;
};

// Prints the five column heads, then for each row whose two runs both ran their times in ms
// and the ratio: library / reference, or reference / library for a speed-up.
inline void PrintRatios(const TimeReporter& reporter, int titleWidth, const std::array<const char*, 5>& heads,
                        std::initializer_list<RatioRow> rows, bool speedUp = false) {
  std::printf("\n%-*s %12s %12s %8s   %s\n", titleWidth, heads[0], heads[1], heads[2], heads[3], heads[4]);
  for (const RatioRow& row : rows) {
    const double a = reporter.Time(row.library), b = reporter.Time(row.reference);
    if (a > 0 && b > 0) {
      std::printf("%-*s %12.3f %12.3f %8.2f   %s\n", titleWidth, row.title, a / 1e6, b / 1e6, speedUp ? b / a : a / b, row.note);
    }
  }
}

} // namespace bench
