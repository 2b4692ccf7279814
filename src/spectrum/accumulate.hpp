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

// Adds weight x every probability of rs.dict into rs.tdict, key by key in show() order, each sum
// rounded to 6 decimals. rs.literal: through get/floatv and the quad text round trip; otherwise
// through sixdec_value/sixdec_text, which give the same bits.
void add_pattern_to_tdict(run_state& rs, double weight);

// The 128-bit value of a number text, as read_quad gives it; a text of at most 6 decimals is
// taken as an exact count of millionths.
quad sixdec_value(std::string_view text);

// v with 6 decimals right-justified in 16 columns, byte for byte as quad_fixed(v, 16, 6).
std::string sixdec_text(quad v);

}  // namespace vistra
