// The first pass over a generated EI result file of about one million records: how fast the
// reader streams a file, in MB/s (10^6 bytes per wall-clock second). The file is written into
// the build directory at start-up, so it is in the page cache: this measures parsing, not the
// disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/first_pass.hpp"
#include "driver/settings.hpp"
#include "generator.hpp"

namespace {

// 50000 trajectories (the most a run indexes) of about 20 fragments of a ~100-atom
// parent: about one million records, 31 MB.
const std::string& million_record_file() {
    static const std::string path = [] {
        const std::string p = std::string(VISTRA_BENCH_DATA) + "/first_pass_1m.res";
        vistra::gen::gen_options opt;
        opt.trajectories = 50000;
        opt.records_per_trj = 20;
        opt.parent = "C40H46N6O5S2ClBr";
        opt.seed = 5;
        std::ofstream out(p, std::ios::binary);
        const auto sum = vistra::gen::generate(opt, out, nullptr);
        out.close();
        std::fprintf(stderr, "generated %s: %lld records, %.1f MB\n", p.c_str(), sum.records,
                     static_cast<double>(std::filesystem::file_size(p)) / 1e6);
        return p;
    }();
    return path;
}

void BM_first_pass(benchmark::State& state) {
    const std::string& file = million_record_file();
    const auto bytes = static_cast<double>(std::filesystem::file_size(file));
    std::ostringstream sink, warnings;
    vistra::console con(sink, warnings);
    vistra::settings cfg;
    cfg.fname = file;
    cfg.res_kind = vistra::record_layout::ei;
    vistra::first_pass_counts counts;
    for (auto _ : state) {
        counts = vistra::first_pass(cfg, con);
        sink.str("");
    }
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(counts.nrecords), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(counts.nrecords) + " records, " +
                   std::to_string(static_cast<long long>(bytes)) + " bytes, maxatoms " +
                   std::to_string(counts.maxatoms));
}
BENCHMARK(BM_first_pass)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
