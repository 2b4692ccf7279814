#pragma once
// The second pass: checksums, weights, the isotope pattern of every used fragment, and its
// accumulation into the spectrum at integer and at exact mass.
#include <array>
#include <string_view>
#include <vector>

#include "driver/first_pass.hpp"
#include "driver/settings.hpp"
#include "spectrum/isotope.hpp"
#include "spectrum/molecule.hpp"
#include "spectrum/random_table.hpp"
#include "support/console.hpp"
#include "support/hashdict.hpp"

namespace vistra {

// The theoretical spectrum and what the second pass counted on the way.
struct spectrum {
    std::vector<double> tmass = std::vector<double>(max_mz + 1, 0.0);   // index 1..max_mz
    dictionary_t tdict;   // exact-mass key -> accumulated intensity, 6 decimals
    dictionary_t mdict;   // exact-mass key -> formula of the last fragment that gave it
    std::vector<double> checksum2 = std::vector<double>(max_trj + 1, 0.0);   // by trajectory
    std::array<int, max_gen + 1> jal{};   // fragments above the threshold, by generation
    long long ncharged = 0;               // records above the threshold
    double chrg_sum = 0.0;                // weights of the fragments used, before broadening
    long long nruns = 0;                  // trajectories whose charges do not add up to 0
    molecule mol;                         // what most trajectories add up to, over every record

    spectrum() {
        tdict.init(1024);
        mdict.init(1024);
    }
};

// Reads exactly counts.nrecords records of cfg.fname again, then prints the summary, checksums,
// run count and generation shares.
spectrum second_pass(const settings& cfg, const first_pass_counts& counts,
                     const random_table& table, console& con);

// Adds weight x the pattern to the spectrum: weight x share into tmass, weight x 0.00002 per
// draw into tdict (each sum rounded to 6 decimals), and formula under every key into mdict.
void add_pattern(spectrum& sp, const pattern& pat, double weight, std::string_view formula);

}  // namespace vistra
