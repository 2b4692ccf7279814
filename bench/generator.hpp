#pragma once
// Synthetic fragmentation runs: an EI (or CID) result file of many trajectories that break one
// parent molecule into fragments over several generations, and a measured-looking spectrum for
// it. Deterministic for a given set of options, on any machine and standard library.
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/normdraw.hpp"

namespace vistra::gen {

struct gen_options {
    long long trajectories = 300;
    double records_per_trj = 4.0;            // mean number of fragments per trajectory
    std::string parent = "C12H15N2O2Cl";     // element order here is the order in every record
    std::uint64_t seed = 1;
    bool cid = false;                        // CID layout: one more integer after trj
    bool variants = false;                   // hydrogen shifts and varied small neutrals
};

// The two large inputs of the benchmarks: the heavy file (2500 trajectories of a 101-atom parent,
// few distinct compositions) and the many-composition file (1500 trajectories of a 94-atom parent
// with hydrogen shifts and small neutral variants).
inline gen_options heavy_file() {
    return {.trajectories = 2500, .records_per_trj = 4, .parent = "C40H46N6O5S2ClBr", .seed = 11};
}
inline gen_options many_composition_file() {
    return {.trajectories = 1500, .records_per_trj = 4, .parent = "C38H40N6O6S2ClBr", .seed = 11,
            .variants = true};
}

// (atomic number, count) per element in the order written; throws std::invalid_argument on an
// unknown symbol, a repeated element or a malformed formula.
std::vector<std::pair<int, int>> parse_formula(const std::string& formula);

struct gen_summary {
    long long records = 0;
    long long trajectories = 0;
    long long compositions = 0;              // distinct fragment compositions written
    long long charged = 0;                   // records above vistra's default charge threshold
    long long charged_compositions = 0;      // distinct compositions among them
    long long exp_peaks = 0;
};

// Throws std::invalid_argument when the options cannot make a file (counts out of range, a
// parent formula that parse_formula rejects).
void validate(const gen_options& opt);

// Writes the result file to res and, when exp is not null, the measured spectrum to exp.
// Throws std::invalid_argument on options out of range.
gen_summary generate(const gen_options& opt, std::ostream& res, std::ostream* exp);

// Small deterministic generator (splitmix64-seeded xoshiro256**); no std distributions, so the
// files do not change with the standard library.
class prng {
public:
    explicit prng(std::uint64_t seed);
    std::uint64_t next();
    double uniform();                        // [0, 1)
    long long below(long long n);            // 0..n-1, n >= 1
    double normal();                         // mean 0, sd 1 (Box-Muller)
private:
    xoshiro256ss g_;
    bool have_spare_ = false;
    double spare_ = 0.0;
};

}  // namespace vistra::gen
