#pragma once
// Random libraries and queries for the search tests: a generator written out here, so that every
// run and every machine sees the same spectra.
#include <cstdint>
#include <vector>

#include "search/index.hpp"

namespace searchtest {

struct rng {
    std::uint64_t s;
    std::uint64_t next() {   // splitmix64
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Raw peaks: a few masses spread over lo..hi, intensities from 0.01 to 999, sometimes a mass
// twice or a zero intensity (prepare_peaks drops or merges them).
inline std::vector<vistra::msp_peak> random_peaks(rng& r, int max_peaks, int lo, int hi) {
    std::vector<vistra::msp_peak> p;
    const int n = 1 + r.below(max_peaks);
    for (int i = 0; i < n; ++i) {
        const double mz = lo + r.below(hi - lo + 1) + (r.below(4) == 0 ? 0.3 : 0.0);
        double in = r.below(10) == 0 ? 0.0 : 0.01 + 999 * r.unit() * r.unit();
        if (r.below(8) == 0) in = 100;   // equal intensities
        p.push_back({mz, in});
    }
    return p;
}

// A copy of s with intensities shaken by up to +-30 % and a peak dropped or added now and then.
inline std::vector<vistra::msp_peak> perturbed(rng& r, const vistra::unit_spectrum& s, int hi) {
    std::vector<vistra::msp_peak> p;
    for (std::size_t i = 0; i < s.mz.size(); ++i) {
        if (r.below(6) == 0) continue;
        p.push_back({static_cast<double>(s.mz[i]), s.intensity[i] * (0.7 + 0.6 * r.unit())});
    }
    for (int k = r.below(4); k > 0; --k) p.push_back({1.0 + r.below(hi), 1 + 50 * r.unit()});
    return p;
}

inline vistra::search_spectrum named(std::vector<vistra::msp_peak> peaks, std::string name) {
    vistra::search_spectrum s;
    s.name = std::move(name);
    s.peaks = vistra::prepare_peaks(peaks);
    return s;
}

}  // namespace searchtest
