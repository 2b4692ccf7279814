#pragma once
// The random table and the second pass: checksums, weights, the isotope pattern of every used
// fragment, and its accumulation into tmass and tdict.
#include <string_view>

#include "driver/run_state.hpp"
#include "support/quadtext.hpp"

namespace vistra {

// maxatoms x ndraw uniform numbers from the generator's fixed initial state, row index fastest.
void draw_random_table(run_state& rs);

// Phase 7: reads exactly rs.nrecords records of rs.fname again and prints the summary,
// checksums, run count and generation shares.
void second_pass(run_state& rs);

// Value stored under key in d, read as a 128-bit real (first 16 characters, or the whole value
// when it was written wider).
quad floatv(std::string_view key, const dictionary_t& d);

// Sum formula of the current record (rs.iat/rs.nat, rs.nelem entries), reordered so that it
// starts at its first capital C.
std::string sum_formula(const run_state& rs);

}  // namespace vistra
