// search_scan_bench: the parts of vistra-search that bench/search_bench.sh times in one process.
//
//   search_scan_bench read MSP [--rounds N]
//       every record of MSP through the program's reader (best of N rounds), then through
//       prepare_peaks: bytes, records, peaks, seconds and MB/s (10^6 bytes per second).
//   search_scan_bench scan INDEX QUERIES [--count S] [--rank-by mf|rmf|composite|entropy]
//                     [--top K]
//       the first S queries of QUERIES searched on one thread through the index, then by
//       the brute-force scan that scores every entry with the same routines; the seconds per
//       query of each, their ratio, and whether both gave the same hits and the same bits of
//       every score.
//
// The last lines are "key value" pairs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include "compare/msp_reader.hpp"
#include "compare/scores.hpp"
#include "reference/brute_search.hpp"
#include "search/index.hpp"
#include "search/search.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Processor time of the process: on a loaded machine a one-thread run gets only part of a core,
// which its wall time counts and this does not.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

[[noreturn]] void usage() {
    std::fputs("usage: search_scan_bench read MSP [--rounds N]\n"
               "       search_scan_bench scan INDEX QUERIES [--count S] "
               "[--rank-by mf|rmf|composite|entropy] [--top K]\n",
               stderr);
    std::exit(2);
}

int read_bench(const std::string& path, int rounds) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "search_scan_bench: cannot open %s\n", path.c_str());
        return 1;
    }
    const double bytes = static_cast<double>(st.st_size);
    double best = 1e300;
    std::size_t records = 0, peaks = 0, skipped = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = clock_type::now();
        vistra::msp_reader in(path);
        vistra::msp_record rec;
        std::size_t n = 0, p = 0;
        while (in.next(rec)) {
            ++n;
            p += rec.peaks.size();
        }
        const double s = seconds_since(t0);
        std::printf("round %d: %.3f s, %.1f MB/s\n", r + 1, s, bytes / s / 1e6);
        if (s < best) best = s;
        records = n;
        peaks = p;
        skipped = in.records_skipped();
    }
    // Reading and preparing, as the index builder takes them.
    const auto t0 = clock_type::now();
    vistra::msp_reader in(path);
    vistra::msp_record rec;
    std::size_t kept = 0;
    while (in.next(rec)) kept += vistra::prepare_peaks(rec.peaks).mz.size();
    const double prep = seconds_since(t0);
    std::printf("bytes %.0f\nrecords %zu\nskipped %zu\npeaks %zu\nprepared_peaks %zu\n", bytes,
                records, skipped, peaks, kept);
    std::printf("read_s %.3f\nread_mb_per_s %.1f\nread_prepare_s %.3f\nread_prepare_mb_per_s %.1f\n",
                best, bytes / best / 1e6, prep, bytes / prep / 1e6);
    return 0;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_hits(const std::vector<vistra::search_hit>& a, const std::vector<vistra::search_hit>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.entry != y.entry || !same_bits(x.score, y.score) || !same_bits(x.forward, y.forward) ||
            !same_bits(x.reverse, y.reverse) || !same_bits(x.composite, y.composite) ||
            !same_bits(x.entropy, y.entropy) || x.matched != y.matched)
            return false;
    }
    return true;
}

int scan_bench(const std::string& index_path, const std::string& query_path, std::size_t count,
               vistra::rank_by by, std::size_t top) {
    const vistra::library_index lib = vistra::open_index(index_path, 1);
    std::vector<vistra::search_spectrum> all;
    {
        vistra::msp_reader in(query_path);
        vistra::msp_record rec;
        while (in.next(rec)) {
            all.emplace_back();
            all.back().name = rec.name;
            all.back().peaks = vistra::prepare_peaks(rec.peaks);
        }
    }
    if (all.empty() || count == 0) {
        std::fprintf(stderr, "search_scan_bench: no query in %s\n", query_path.c_str());
        return 1;
    }
    // The first ones: search_gen's queries alternate between copies of library entries (found
    // with a high score, which prunes well) and generated ones (whose K-th score is lower).
    count = std::min(count, all.size());
    const std::vector<vistra::search_spectrum> qs(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    const vistra::search_request req{.by = by, .top = top};

    // The program's own loop on one thread, after a first run that pages in the mapped index as
    // a search of a cached file finds it.
    (void)vistra::search_all(lib, qs, req, {}, 1);
    auto t0 = clock_type::now();
    double c0 = cpu_seconds();
    const std::vector<vistra::query_result> fast = vistra::search_all(lib, qs, req, {}, 1);
    const double t_index = seconds_since(t0), c_index = cpu_seconds() - c0;
    std::vector<std::vector<vistra::search_hit>> slow;
    t0 = clock_type::now();
    c0 = cpu_seconds();
    for (const auto& q : qs) slow.push_back(reference::brute_force_search(lib, q.peaks, by, top));
    const double t_scan = seconds_since(t0), c_scan = cpu_seconds() - c0;

    std::size_t same = 0;
    for (std::size_t i = 0; i < qs.size(); ++i) same += same_hits(fast[i].hits, slow[i]);
    const double n = static_cast<double>(qs.size());
    std::printf("entries %zu\nqueries %zu\n", lib.size(), qs.size());
    std::printf("index_s_per_query %.6f\nscan_s_per_query %.6f\nratio %.1f\n", t_index / n,
                t_scan / n, t_scan / t_index);
    std::printf("index_cpu_s_per_query %.6f\nscan_cpu_s_per_query %.6f\ncpu_ratio %.1f\n",
                c_index / n, c_scan / n, c_scan / c_index);
    std::printf("identical %s\n", same == qs.size() ? "yes" : "NO");
    return same == qs.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) usage();
    const std::string mode = argv[1];
    try {
        if (mode == "read") {
            int rounds = 3;
            for (int i = 3; i < argc; ++i) {
                if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
                    rounds = std::max(1, std::atoi(argv[++i]));
                else
                    usage();
            }
            return read_bench(argv[2], rounds);
        }
        if (mode == "scan" && argc >= 4) {
            std::size_t count = 20, top = 10;
            vistra::rank_by by = vistra::rank_by::mf;
            for (int i = 4; i < argc; ++i) {
                const std::string a = argv[i];
                if (i + 1 >= argc) usage();
                const std::string v = argv[++i];
                if (a == "--count") count = std::strtoull(v.c_str(), nullptr, 10);
                else if (a == "--top") top = std::strtoull(v.c_str(), nullptr, 10);
                else if (a == "--rank-by" && v == "mf") by = vistra::rank_by::mf;
                else if (a == "--rank-by" && v == "rmf") by = vistra::rank_by::rmf;
                else if (a == "--rank-by" && v == "composite") by = vistra::rank_by::composite;
                else if (a == "--rank-by" && v == "entropy") by = vistra::rank_by::entropy;
                else usage();
            }
            return scan_bench(argv[2], argv[3], count, by, top);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "search_scan_bench: %s\n", e.what());
        return 1;
    }
    usage();
}
