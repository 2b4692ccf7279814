#pragma once
// The isotope pattern engine: Monte Carlo sampling over the shared random table, or one peak of
// the most abundant isotopes in single-peak mode.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "spectrum/random_table.hpp"

namespace vistra {

// A fragment's atoms as runs of one element in record order: entry after entry, neighbouring
// entries of the same element joined, entries without atoms left out.
struct atom_run {
    int z = 0;
    long long len = 0;
};
std::vector<atom_run> atom_runs(const int* iat, const int* nat, int nelem);

// One exact-mass peak of a pattern: its key (the exact mass, 16 columns with 4 decimals) and the
// number of draws that gave it.
struct pattern_key {
    std::string key;
    int count = 0;
};

// The isotope pattern of one composition.
struct pattern {
    std::vector<int> mass;            // integer masses with draws, ascending
    std::vector<double> mint;         // their shares of all draws (single precision, widened)
    std::vector<pattern_key> keys;    // exact-mass peaks in the order of their first draw
};

// Patterns by mode and composition; valid for the one random table of a run.
using pattern_cache = std::unordered_map<std::string, pattern>;

// The pattern of the composition runs (atomic numbers 1..200, at most table.rows atoms, which
// the caller has checked), computed once per composition and mode. A composition without atoms
// has no peaks and no keys. Throws stop("internal isotope error 1") when the isotope table is
// inconsistent and stop("internal isotope error 2: no isotope data for Xe (Z 54)") for an element
// without isotope data.
const pattern& isotope(const std::vector<atom_run>& runs, bool noiso, const random_table& table,
                       pattern_cache& cache);

// Samples together, on up to `threads` threads, the patterns of those compositions that are not
// in the cache yet, and puts them there: the same patterns as isotope() makes one by one.
// Compositions that isotope() would stop on are left to it, so that its stop comes at its record.
// Returns how many patterns it sampled.
std::size_t prepare_patterns(const std::vector<std::vector<atom_run>>& comps, bool noiso,
                      const random_table& table, int threads, pattern_cache& cache);

// Empties the cache, the patterns' many small key texts freed on up to `threads` threads.
void release_pattern_cache(pattern_cache& cache, int threads);

// Integer mass of an isotope sum, rounded half away from zero (add 0.5, or -0.5 below zero, and
// truncate), when it lies in 1..max_mz; 0 for every other sum (counted in the total only).
int mass_index(double sum);

}  // namespace vistra
