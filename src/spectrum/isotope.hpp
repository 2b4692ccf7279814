#pragma once
// The isotope pattern engine: Monte Carlo sampling over the shared random table, or one peak of
// the most abundant isotopes in single-peak mode.
#include <string>
#include <vector>

#include "driver/run_state.hpp"

namespace vistra {

// Literal per-draw form: every draw formats its key, updates mdict and the probability text in
// dict through quad text round trips. Reference for tests and benchmarks.
// idum holds natoms atomic numbers; rnd is maxatoms x ndraw, row index fastest.
// Throws stop("internal isotope error 1"/"internal isotope error 2") and stop for an atomic
// number outside 1..200 or natoms > maxatoms.
void isotope_literal(long long natoms, const int* idum, long long maxatoms, int ndraw,
                     const double* rnd, std::vector<int>& mass, std::vector<double>& mint,
                     int& npeak, bool noiso, dictionary_t& dict, dictionary_t& mdict,
                     const std::string& formula);

// The pattern of one fragment, computed once per distinct atom list (counting draws by their
// exact sum). Same contract as isotope_literal, without dict/mdict: the caller fills them from
// the returned keys (dict_from_pattern). Reads rs.noiso, rs.rnd, rs.maxatoms and rs.ndraw; the
// patterns kept in rs.patterns (by mode and atom list) hold for the one random table of a run.
// A fragment without atoms has no peaks and no keys.
const cached_pattern& isotope_pattern(run_state& rs, long long natoms, const int* idum);

// dict emptied (1024 buckets) and filled with the pattern's probability texts in first-draw
// order; mdict receives formula under every key, in the same order.
void dict_from_pattern(const cached_pattern& pat, dictionary_t& dict, dictionary_t& mdict,
                       const std::string& formula);

// Integer mass of an isotope sum, rounded half away from zero (add 0.5, or -0.5 below zero, and
// truncate), when it lies in 1..max_mz; 0 for every other sum (counted in the total only).
int mass_index(double sum);

// Probability text of a key hit by count draws: "0.00002" left-justified for one draw, else
// count * 0.00002 with 6 decimals right-justified in 16.
std::string probability_text(int count);

}  // namespace vistra
