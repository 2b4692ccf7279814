#pragma once
// What the Google Benchmark programs share: a console reporter that also keeps each benchmark's
// time per iteration, for the summaries and ratios they print at the end.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vistra::bench {

class collecting_reporter : public benchmark::ConsoleReporter {
public:
    // Seconds per iteration by benchmark name ("BM_x/label", "/args" when it has any).
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.run_name.function_name +
                        (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of a benchmark, or a negative number when it did not run.
    double get(const std::string& name) const {
        const auto it = seconds.find(name);
        return it == seconds.end() ? -1.0 : it->second;
    }
};

// Runs the benchmarks the command line selects into rep; false on an unknown argument.
inline bool run_benchmarks(int& argc, char** argv, collecting_reporter& rep) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return true;
}

}  // namespace vistra::bench
