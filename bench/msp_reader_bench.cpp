// Reading an MSP library: MB/s (10^6 bytes per wall-clock second) over a generated file of
// 200,000 records in the shape of the shared MassBank export (Name, InChIKey, Formula, MW,
// ExactMass, DB#, Comments, Num Peaks, then about 70 "m/z intensity" lines, a tenth of them with
// decimals). The file is written into the build directory at start-up, so it is in the page
// cache: this measures parsing, not the disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "compare/msp_reader.hpp"
#include "support/normdraw.hpp"

namespace {

const std::string& library_file() {
    static const std::string path = [] {
        const std::string p = std::string(VISTRA_BENCH_DATA) + "/msp_reader_200k.msp";
        vistra::xoshiro256ss g = vistra::xoshiro256ss::seeded(17);
        std::ofstream out(p, std::ios::binary);
        std::string rec;
        for (int r = 0; r < 200000; ++r) {
            rec = "Name: generated compound " + std::to_string(r) +
                  "\nInChIKey: DGEZNRSVGBDHLK-UHFFFAOYSA-N\nFormula: C12H8N2\nMW: 180\n"
                  "ExactMass: 180.06875\nDB#: MSBNK-Gen-" + std::to_string(r) +
                  "\nComments: \"instrument_type=GC-EI-TOF\" \"license=CC BY-SA\" "
                  "\"authors=Generated\"\n";
            const int n = 40 + static_cast<int>(g.next() % 61);
            rec += "Num Peaks: " + std::to_string(n) + "\n";
            int mz = 30 + static_cast<int>(g.next() % 20);
            for (int k = 0; k < n; ++k) {
                mz += 1 + static_cast<int>(g.next() % 5);
                const int inten = 1 + static_cast<int>(g.next() % 999);
                if (g.next() % 10 == 0)
                    rec += std::to_string(mz) + "." + std::to_string(g.next() % 10000) + " " +
                           std::to_string(inten) + "." + std::to_string(g.next() % 100) + "\n";
                else
                    rec += std::to_string(mz) + " " + std::to_string(inten) + "\n";
            }
            rec += "\n";
            out << rec;
        }
        out.close();
        std::fprintf(stderr, "generated %s: %.1f MB\n", p.c_str(),
                     static_cast<double>(std::filesystem::file_size(p)) / 1e6);
        return p;
    }();
    return path;
}

void BM_msp_reader(benchmark::State& state) {
    const std::string& file = library_file();
    const auto bytes = static_cast<double>(std::filesystem::file_size(file));
    std::size_t records = 0, peaks = 0;
    for (auto _ : state) {
        vistra::msp_reader reader(file);
        vistra::msp_record rec;
        records = peaks = 0;
        while (reader.next(rec)) {
            ++records;
            peaks += rec.peaks.size();
        }
        benchmark::DoNotOptimize(peaks);
    }
    state.counters["MB_per_s"] =
        benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::to_string(records) + " records, " + std::to_string(peaks) + " peaks, " +
                   std::to_string(static_cast<long long>(bytes)) + " bytes");
}
BENCHMARK(BM_msp_reader)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
