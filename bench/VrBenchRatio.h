#pragma once
// Comparisons between our code and a reference implementation measured in the same run.
// A benchmark file registers its pairs with VORN_BENCH_RATIO and ends with
// VORN_BENCH_RATIO_MAIN(); after the usual console output every pair prints one line
//   ratio <name> <value>
// where value is our throughput divided by the reference's (higher is better). Throughput
// is bytes per second when the benchmark sets bytes processed, else items per second, else
// iterations per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace vorn::bench {

struct TRatio {
  std::string Name;
  std::string Ours;
  std::string Reference;
};

inline std::vector<TRatio>& Ratios() {
  static std::vector<TRatio> ratios;
  return ratios;
}

/// Registers a comparison of the benchmark named AOurs with the one named AReference
/// (names as printed, arguments included: "BM_Fetch/64").
inline bool AddRatio(std::string AName, std::string AOurs, std::string AReference) {
  Ratios().push_back({std::move(AName), std::move(AOurs), std::move(AReference)});
  return true;
}

/// The console reporter, remembering each benchmark's throughput: the median over its
/// repetitions, so that one run disturbed by other work on the machine does not move the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  /// Colours only on a terminal, so that piped output keeps `ratio` at the start of its line.
  TRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const Run& run : ARuns) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      FThroughput[run.benchmark_name()].push_back(ThroughputOf(run));
    }
    ConsoleReporter::ReportRuns(ARuns);
  }

  /// The measured throughput, or a negative value when the benchmark did not run.
  double Throughput(const std::string& AName) const {
    auto it = FThroughput.find(AName);
    if (it == FThroughput.end() || it->second.empty()) return -1.0;
    std::vector<double> runs = it->second;
    std::sort(runs.begin(), runs.end());
    const size_t mid = runs.size() / 2;
    return runs.size() % 2 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2;
  }

private:
  static double ThroughputOf(const Run& ARun) {
    for (const char* counter : {"bytes_per_second", "items_per_second"}) {
      auto it = ARun.counters.find(counter);
      if (it != ARun.counters.end()) return it->second.value;
    }
    const double perIteration = ARun.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(ARun.time_unit);
    return perIteration > 0 ? 1.0 / perIteration : 0.0;
  }

  std::map<std::string, std::vector<double>> FThroughput;
};

/// Runs the benchmarks selected on the command line, then prints the registered ratios
/// whose two sides both ran. Unless the command line says otherwise, every benchmark runs
/// five times and ours and the reference take turns in random order, so that a busy machine
/// slows both alike.
inline int RunAndReportRatios(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=5";
  bool hasInterleave = false, hasRepetitions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    hasInterleave |= arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
    hasRepetitions |= arg.rfind("--benchmark_repetitions", 0) == 0;
  }
  if (!hasInterleave) args.push_back(interleave.data());
  if (!hasRepetitions) args.push_back(repetitions.data());
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const TRatio& r : Ratios()) {
    const double ours = reporter.Throughput(r.Ours);
    const double reference = reporter.Throughput(r.Reference);
    if (ours < 0 || reference <= 0) {
      std::fprintf(stderr, "ratio %s: %s or %s did not run\n", r.Name.c_str(), r.Ours.c_str(), r.Reference.c_str());
      continue;
    }
    std::printf("ratio %s %.3f\n", r.Name.c_str(), ours / reference);
  }
  std::fflush(stdout);
  return 0;
}

} // namespace vorn::bench

#define VORN_BENCH_RATIO_CONCAT2(a, b) a##b
#define VORN_BENCH_RATIO_CONCAT(a, b) VORN_BENCH_RATIO_CONCAT2(a, b)
/// Registers `ratio NAME` = throughput of OURS / throughput of REFERENCE.
#define VORN_BENCH_RATIO(NAME, OURS, REFERENCE)                                                                   \
  [[maybe_unused]] static const bool VORN_BENCH_RATIO_CONCAT(vornBenchRatio, __LINE__) = ::vorn::bench::AddRatio( \
      NAME, OURS, REFERENCE)
#define VORN_BENCH_RATIO_MAIN() \
  int main(int argc, char** argv) { return ::vorn::bench::RunAndReportRatios(argc, argv); }
